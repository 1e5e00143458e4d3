#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "weft/options.h"
#include "weft/result.h"

namespace weft {

// The temporary file that receives a download: created at its final length,
// one stream open for update, positioned writes for all slices.
class TargetFile {
 public:
  explicit TargetFile(std::string path);
  virtual ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  bool Create(int64_t size);
  bool Open();
  void Close();
  int64_t Write(int64_t offset, const void* data, int64_t size);
  int64_t FileSize();
  bool Rename(const std::string& new_path);
  std::string path() const;
  // Where the next write continues without a seek.
  int64_t position() const;

  Result CalculateHash(const Options* options, std::string* out);
  Result CalculateMd5(const Options* options, std::string* out);

 private:
  bool OpenStream();

  int64_t position_ = 0;
  const std::string path_;
  FILE* file_ = nullptr;
  mutable std::recursive_mutex mutex_;
};

}  // namespace weft
