#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "weft/result.h"

typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace weft {

class SliceManager;

enum SliceStatus : int32_t {
  SLICE_WAITING = 0,
  SLICE_SCHEDULED = 1,
  SLICE_DOWNLOADING = 2,
  SLICE_FAILED = 3,
  SLICE_COMPLETED = 4,
  SLICE_ENDED_UNKNOWN_SIZE = 5,
};

// One contiguous byte range of the remote file with its own transfer and
// memory buffer. Only bytes that reached the temporary file are counted in
// capacity(), so a restart resumes exactly after them.
//
// A transfer for a range (a known end, or a resume offset above 0) takes
// bytes only from a 206 answer whose Content-Range starts at the offset it
// asked for, ends within the range and names the file's size (when both are
// known), and never more bytes than the range holds; anything else aborts
// the transfer as a write error, so a server or proxy that ignores or shifts
// the range costs a retry instead of corrupting the file.
class Slice {
 public:
  Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity, std::shared_ptr<SliceManager> slice_manager);
  virtual ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  Result Start(CURLM* multi, int64_t disk_cache_size, int64_t max_speed);
  Result Stop(CURLM* multi);
  bool Flush();
  bool OnNewData(const void* data, int32_t count);
  bool IsCompleted() const;

  int32_t index() const { return index_; }
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  int64_t capacity() const { return capacity_.load(); }
  int64_t disk_cache_used() const { return disk_cache_used_.load(); }
  int64_t size() const { return end_ == -1 ? -1 : end_ - begin_ + 1; }
  SliceStatus status() const { return status_.load(); }
  void set_status(SliceStatus status) { status_.store(status); }
  int32_t failed_times() const { return failed_times_; }
  void IncreaseFailedTimes() { ++failed_times_; }
  CURL* curl() const { return curl_; }

  static size_t __SliceWriteBodyCallback(char* data, size_t size, size_t count, void* slice);
  static size_t __SliceWriteHeaderCallback(char* data, size_t size, size_t count, void* slice);

 private:
  // Whether the answer now arriving carries the bytes this transfer asked
  // for; decided once, at its first body bytes.
  bool AcceptsResponse();
  // Writes the buffered bytes at the slice's next offset; false when fewer
  // reached the file. Called with cache_lock_ held.
  bool WriteOutBuffer();
  void ReleaseTransfer(CURLM* multi);

  const int32_t index_;
  const int64_t begin_;
  const int64_t end_;
  std::atomic<int64_t> capacity_;
  CURL* curl_ = nullptr;
  curl_slist* header_chunk_ = nullptr;
  int64_t disk_cache_size_ = 0;
  std::atomic<int64_t> disk_cache_used_{0};
  std::unique_ptr<char[]> disk_cache_buffer_;
  std::atomic<SliceStatus> status_{SLICE_WAITING};
  int32_t failed_times_ = 0;
  std::shared_ptr<SliceManager> slice_manager_;
  std::mutex cache_lock_;

  // What the current transfer asked for and what its answer says; reset by
  // Start. Only the transfer's own callbacks touch them.
  int64_t request_offset_ = 0;
  bool response_checked_ = false;
  bool response_accepted_ = false;
  bool has_content_range_ = false;
  int64_t content_range_first_ = -1;
  int64_t content_range_last_ = -1;
  int64_t content_range_total_ = -1;  // -1 when the server sent "*"
  std::string content_range_text_;
};

}  // namespace weft
