#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "slice.h"
#include "target_file.h"
#include "weft/options.h"
#include "weft/result.h"

namespace weft {

// Everything one run knows about the file being downloaded: its size and
// Content-MD5, the final address, the slices, the temporary file and the
// index file. Each slice holds a shared pointer back to its manager; the run
// breaks that cycle with ReleaseAll.
class SliceManager : public std::enable_shared_from_this<SliceManager> {
 public:
  SliceManager(Options* options, std::string redirect_url);
  virtual ~SliceManager();
  SliceManager(const SliceManager&) = delete;
  SliceManager& operator=(const SliceManager&) = delete;

  Options* options() const { return options_; }
  const std::string& redirect_url() const { return redirect_url_; }
  int64_t file_size() const { return file_size_; }
  void set_file_size(int64_t size) { file_size_ = size; }
  const std::string& content_md5() const { return content_md5_; }
  void set_content_md5(const std::string& md5) { content_md5_ = md5; }
  const std::string& index_file_path() const { return index_file_path_; }
  std::shared_ptr<TargetFile> target_file() const { return target_file_; }
  const std::vector<std::shared_ptr<Slice>>& slices() const { return slices_; }

  // Index file (resume).
  std::string MakeIndexFilePath() const;
  Result LoadExistingSlices(int64_t file_size, const std::string& content_md5);
  bool UpdateIndexFile();

  // Slicing.
  Result MakeSlices(bool accept_ranges);
  std::shared_ptr<Slice> FindSliceByStatus(SliceStatus status) const;
  std::shared_ptr<Slice> FindSliceByHandle(CURL* handle) const;
  int32_t CountWaitingSlices() const;
  int64_t TotalDownloaded() const;
  bool FlushAllSlices();
  void DumpSlices() const;
  void ReleaseAll();

  // Completion.
  Result CheckCompletion(bool verify);
  Result FinishDownload(bool verify, CURLM* multi);

 private:
  std::string redirect_url_;
  int64_t file_size_ = 0;
  std::string content_md5_;
  std::string index_file_path_;
  std::vector<std::shared_ptr<Slice>> slices_;
  std::shared_ptr<TargetFile> target_file_;
  Options* options_ = nullptr;
};

}  // namespace weft
