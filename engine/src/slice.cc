/*
 * Downloads one byte range of the target through a libcurl easy handle that runs inside the
 * caller's multi handle. Start sets up the handle and an optional in-memory disk cache. The range
 * runs from begin_ + capacity_ to end_, or to the file's end when end_ is -1. libcurl then calls
 * the header callback, which records the final response's Content-Range, and the body callback,
 * which checks the response once through AcceptsResponse and passes accepted bytes to OnNewData.
 * capacity_ counts bytes already in the target file and disk_cache_used_ counts bytes waiting in
 * the buffer; Flush and Stop write the buffer out, and Stop may instead reset the slice under the
 * save policy.
 */
#include "slice.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "slice_manager.h"
#include "support/utils.h"
#include "target_file.h"

namespace weft {
namespace {

constexpr long kHttpOk = 200;
constexpr long kHttpPartialContent = 206;

// Folds ASCII case on both sides and is true when text begins with prefix, so "Content-Range: ..."
// matches "content-range:".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Strips spaces and tabs at the front, and also CR and LF at the back, so a raw header value loses
// its line end.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Reads a non-negative decimal number at the start of `text`, advancing it.
bool ConsumeNumber(std::string_view& text, int64_t* out) {
  size_t i = 0;
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Stops before value * 10 + digit could pass INT64_MAX, so a huge number fails the parse
    // instead of wrapping.
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  // On any failure text is left unchanged, since the prefix is removed only after a successful
  // read.
  if (i == 0) return false;
  text.remove_prefix(i);
  *out = value;
  return true;
}

// "bytes first-last/total" or "bytes first-last/*". An unsatisfied-range
// form ("bytes */total") carries no bytes and is not accepted.
bool ParseContentRange(std::string_view value, int64_t* first, int64_t* last, int64_t* total) {
  value = TrimSpace(value);
  if (!StartsWithNoCase(value, "bytes ")) return false;
  value.remove_prefix(6);
  value = TrimSpace(value);
  if (!ConsumeNumber(value, first) || value.empty() || value.front() != '-') return false;
  value.remove_prefix(1);
  if (!ConsumeNumber(value, last) || value.empty() || value.front() != '/') return false;
  value.remove_prefix(1);
  if (value == "*") {
    *total = -1;
  } else if (!ConsumeNumber(value, total) || !value.empty()) {
    return false;
  }
  // A reversed range such as 500-100 is refused even when it parses.
  return *first <= *last;
}

bool IsHttpScheme(const char* scheme) {
  if (scheme == nullptr) return false;
  const std::string_view s(scheme);
  // True for "http" and "https" in any letter case: the scheme must be a prefix of "https" that is
  // 4 or 5 characters long.
  return (s.size() == 4 || s.size() == 5) && StartsWithNoCase("https", s);
}

}  // namespace

// A slice restored with all its bytes already on disk starts out as completed.
Slice::Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity, std::shared_ptr<SliceManager> slice_manager)
    : index_(index), begin_(begin), end_(end), capacity_(capacity), slice_manager_(std::move(slice_manager)) {
  if (IsCompleted()) status_ = SLICE_COMPLETED;
}

Slice::~Slice() { ReleaseTransfer(nullptr); }

// The range length must equal the bytes on disk plus the bytes buffered. For example, begin 0, end
// 99, capacity 80 and 20 buffered is complete. An open-ended slice (end -1) never counts as
// complete.
bool Slice::IsCompleted() const { return end_ != -1 && end_ - begin_ + 1 == capacity_ + disk_cache_used_; }

// Frees the easy handle and its header list, first detaching the handle from multi when one is
// given. Calling it again does nothing, since curl_ is then null.
void Slice::ReleaseTransfer(CURLM* multi) {
  if (curl_ == nullptr) return;
  if (multi != nullptr) {
    const CURLMcode rc = curl_multi_remove_handle(multi, curl_);
    // CURLM_CALL_MULTI_PERFORM is not logged as a failure.
    if (rc != CURLM_OK && rc != CURLM_CALL_MULTI_PERFORM && slice_manager_ && slice_manager_->options()) {
      OutputVerbose(slice_manager_->options()->verbose_functor, "[weft] curl_multi_remove_handle failed: %ld(%s).\n",
                    static_cast<long>(rc), curl_multi_strerror(rc));
    }
  }
  // The handle goes first: it still points at the header list.
  curl_easy_cleanup(curl_);
  curl_ = nullptr;
  curl_slist_free_all(header_chunk_);
  header_chunk_ = nullptr;
}

// Prepares one transfer and adds it to multi. A disk_cache_size of 0 or less means no buffer, and
// a max_speed above 0 caps the receive rate. On any failure status_ becomes SLICE_FAILED and the
// handle and buffer are freed. Of the option errors, only the range options fail the start; the
// others are only logged.
Result Slice::Start(CURLM* multi, int64_t disk_cache_size, int64_t max_speed) {
  if (!slice_manager_ || slice_manager_->options() == nullptr) return UNKNOWN_ERROR;
  const Options* options = slice_manager_->options();
  const VerboseFunctor& verbose = options->verbose_functor;

  // The slice is marked downloading before anything can fail, so Stop applies the save policy to
  // this attempt.
  status_ = SLICE_DOWNLOADING;
  {
    std::lock_guard<std::mutex> guard(cache_lock_);
    // A restart always follows Stop, which leaves no buffer; should one be
    // left, its bytes are accounted for and must reach the file first.
    if (disk_cache_buffer_ && disk_cache_used_ > 0) WriteOutBuffer();
    disk_cache_buffer_.reset();
    disk_cache_used_ = 0;
    disk_cache_size_ = 0;
    if (disk_cache_size > 0) {
      disk_cache_buffer_.reset(new (std::nothrow) char[static_cast<size_t>(disk_cache_size)]);
      // Without a buffer the slice still works, writing straight to the file.
      if (disk_cache_buffer_) disk_cache_size_ = disk_cache_size;
    }
  }

  // Called on each failure path so that no buffer outlives a failed start.
  auto free_buffer = [this] {
    std::lock_guard<std::mutex> guard(cache_lock_);
    disk_cache_buffer_.reset();
    disk_cache_size_ = 0;
    disk_cache_used_ = 0;
  };

  curl_ = curl_easy_init();
  if (curl_ == nullptr) {
    OutputVerbose(verbose, "[weft] curl_easy_init failed.\n");
    free_buffer();
    status_ = SLICE_FAILED;
    return INIT_CURL_FAILED;
  }

  // Frees the handle and the buffer, marks the slice failed and hands back the given code for the
  // caller to return.
  auto fail = [&](Result result) {
    ReleaseTransfer(nullptr);
    free_buffer();
    status_ = SLICE_FAILED;
    return result;
  };

  CURLcode rc = curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L);
  if (rc != CURLE_OK) {
    OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L) failed, return: %ld.\n",
                  static_cast<long>(rc));
  }
  const std::string& redirect_url = slice_manager_->redirect_url();
  const std::string& url = options->url;
  // A redirect target learned earlier is used in preference to the configured URL.
  rc = curl_easy_setopt(curl_, CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : url.c_str()));
  if (rc != CURLE_OK) {
    OutputVerbose(verbose,
                  "[weft] curl_easy_setopt(curl_, CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : "
                  "url.c_str())) failed, return: %ld.\n",
                  static_cast<long>(rc));
  }
  if (!options->proxy.empty()) {
    rc = curl_easy_setopt(curl_, CURLOPT_PROXY, options->proxy.c_str());
    if (rc != CURLE_OK) {
      OutputVerbose(verbose,
                    "[weft] curl_easy_setopt(curl_, CURLOPT_PROXY, slice_manager_->options()->proxy.c_str()) failed, "
                    "return: %ld.\n",
                    static_cast<long>(rc));
    }
  }
  rc = curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  if (rc != CURLE_OK) {
    OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L) failed, return: %ld.\n",
                  static_cast<long>(rc));
  }
  rc = curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
  if (rc != CURLE_OK) {
    OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L) failed, return: %ld.\n",
                  static_cast<long>(rc));
  }
  // Certificate and host name verification stay as the library has them
  // (on); a caller may only add authorities to trust.
  if (!options->ca_bundle.empty()) {
    rc = curl_easy_setopt(curl_, CURLOPT_CAINFO, options->ca_bundle.c_str());
    if (rc != CURLE_OK) {
      OutputVerbose(verbose,
                    "[weft] curl_easy_setopt(curl_, CURLOPT_CAINFO, slice_manager_->options()->ca_bundle.c_str()) "
                    "failed, return: %ld.\n",
                    static_cast<long>(rc));
    }
  }
  // A min_speed of -1 sets both limits to zero, which turns libcurl's slow-transfer abort off.
  // Otherwise a transfer that stays below min_speed bytes per second for min_speed_duration
  // seconds fails.
  if (options->min_speed == -1) {
    rc = curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 0L);
    if (rc != CURLE_OK) {
      OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 0L) failed, return: %ld.\n",
                    static_cast<long>(rc));
    }
    rc = curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, 0L);
    if (rc != CURLE_OK) {
      OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, 0L) failed, return: %ld.\n",
                    static_cast<long>(rc));
    }
  } else {
    rc = curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options->min_speed));
    if (rc != CURLE_OK) {
      OutputVerbose(verbose,
                    "[weft] curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, slice_manager_->options()->min_speed) "
                    "failed, return: %ld.\n",
                    static_cast<long>(rc));
    }
    rc = curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options->min_speed_duration));
    if (rc != CURLE_OK) {
      OutputVerbose(verbose,
                    "[weft] curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, "
                    "slice_manager_->options()->min_speed_duration) failed, return: %ld.\n",
                    static_cast<long>(rc));
    }
  }
  // No progress callback is used here; a slice is stopped through Stop, which releases its handle.
  rc = curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L);
  if (rc != CURLE_OK) {
    OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L) failed, return: %ld.\n",
                  static_cast<long>(rc));
  }
  if (max_speed > 0) {
    rc = curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(max_speed));
    if (rc != CURLE_OK) {
      OutputVerbose(verbose,
                    "[weft] curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, (curl_off_t)max_speed) failed, "
                    "return: %ld.\n",
                    static_cast<long>(rc));
    }
  }
  // Lets libcurl keep the connection open for reuse rather than closing it after this transfer.
  rc = curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L);
  if (rc != CURLE_OK) {
    OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L) failed, return: %ld.\n",
                  static_cast<long>(rc));
  }
  rc = curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Slice::__SliceWriteBodyCallback);
  if (rc != CURLE_OK) {
    OutputVerbose(verbose,
                  "[weft] curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback) failed, return: "
                  "%ld.\n",
                  static_cast<long>(rc));
  }
  // Both callbacks get this slice back, so the slice must stay alive while its handle is in the
  // multi handle.
  rc = curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
  if (rc != CURLE_OK) {
    OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this) failed, return: %ld.\n",
                  static_cast<long>(rc));
  }
  // The answer's status and Content-Range decide whether its body belongs
  // at this slice's offset; without them a server that ignores the range
  // would silently fill the slice with the wrong bytes.
  rc = curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Slice::__SliceWriteHeaderCallback);
  if (rc != CURLE_OK) {
    OutputVerbose(verbose,
                  "[weft] curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, __SliceWriteHeaderCallback) failed, "
                  "return: %ld.\n",
                  static_cast<long>(rc));
  }
  rc = curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
  if (rc != CURLE_OK) {
    OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this) failed, return: %ld.\n",
                  static_cast<long>(rc));
  }
  // A header that fails to append is skipped. The list stays in header_chunk_ until
  // ReleaseTransfer frees it, after the handle.
  if (!options->request_headers.empty()) {
    for (const auto& [name, value] : options->request_headers) {
      const std::string line = name + ": " + value;
      curl_slist* appended = curl_slist_append(header_chunk_, line.c_str());
      if (appended != nullptr) header_chunk_ = appended;
    }
    rc = curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_);
    if (rc != CURLE_OK) {
      OutputVerbose(verbose, "[weft] curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_) failed, return: %ld.\n",
                    static_cast<long>(rc));
    }
  }

  // The range starts where the slice's bytes on disk end.
  request_offset_ = begin_ + capacity_;
  // Response state from any earlier attempt is cleared so that the next answer is checked afresh.
  response_checked_ = false;
  response_accepted_ = false;
  has_content_range_ = false;
  content_range_text_.clear();
  content_range_first_ = content_range_last_ = content_range_total_ = -1;
  // For example, begin 1000, end 1999 and capacity 200 give a request_offset_ of 1200 and the
  // Range 1200-1999.
  if (end_ != -1) {
    char range[64] = {};
    std::snprintf(range, sizeof(range), "%lld-%lld", static_cast<long long>(request_offset_),
                  static_cast<long long>(end_));
    if (std::strlen(range) > 0) {
      rc = curl_easy_setopt(curl_, CURLOPT_RANGE, range);
      OutputVerbose(verbose, "[weft] Slice<%d>, Range: %s.\n", index_, range);
      if (rc != CURLE_OK) {
        OutputVerbose(verbose, "[weft] CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(rc),
                      curl_easy_strerror(rc));
        return fail(SET_CURL_OPTION_FAILED);
      }
    }
  } else {
    // With an unknown end, the request resumes from request_offset_ to the end of the file; at
    // offset 0 it is a plain whole-file request.
    rc = curl_easy_setopt(curl_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(request_offset_));
    OutputVerbose(verbose, "[weft] Slice<%d>, Range: %lld-INFINITE.\n", index_,
                  static_cast<long long>(request_offset_));
    if (rc != CURLE_OK) {
      OutputVerbose(verbose, "[weft] CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n", static_cast<long>(rc),
                    curl_easy_strerror(rc));
      return fail(SET_CURL_OPTION_FAILED);
    }
  }

  // From here the caller's multi handle drives the transfer; ReleaseTransfer takes the handle out
  // again.
  const CURLMcode mrc = curl_multi_add_handle(multi, curl_);
  if (mrc != CURLM_OK) {
    OutputVerbose(verbose, "[weft] curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(mrc),
                  curl_multi_strerror(mrc));
    return fail(ADD_CURL_HANDLE_FAILED);
  }
  return SUCCESSED;
}

// Decides, once per attempt, whether the answer may be written at this slice's offset. A 206 must
// carry a parsed Content-Range that starts at request_offset_, ends no later than end_, and names
// the file size when both sizes are known. With request_offset_ 1200, end 1999 and size 5000,
// "bytes 1200-1999/5000" passes and "bytes 0-1999/5000" fails. A 200 passes only for a request
// from offset 0 with an open end.
bool Slice::AcceptsResponse() {
  const bool ranged = end_ != -1 || request_offset_ > 0;
  const char* scheme = nullptr;
  long code = 0;
  curl_easy_getinfo(curl_, CURLINFO_SCHEME, &scheme);
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
  // Other protocols position their data themselves; the byte count limit
  // in OnNewData still applies to them.
  if (!IsHttpScheme(scheme)) return true;

  bool accepted = false;
  if (code == kHttpPartialContent && has_content_range_) {
    const int64_t file_size = slice_manager_->file_size();
    accepted = content_range_first_ == request_offset_ && (end_ == -1 || content_range_last_ <= end_) &&
               (content_range_total_ == -1 || file_size <= 0 || content_range_total_ == file_size);
  } else if (code == kHttpOk) {
    // A whole-file answer is right only where the whole file was asked for.
    accepted = !ranged;
  }
  if (!accepted) {
    OutputVerbose(slice_manager_->options()->verbose_functor,
                  "[weft] Slice<%d> rejected the response: HTTP %ld, Content-Range: %s, expected offset %lld.\n", index_,
                  code, content_range_text_.empty() ? "none" : content_range_text_.c_str(),
                  static_cast<long long>(request_offset_));
  }
  return accepted;
}

// Called for each header line of every response in the transfer. "content-range:" is 14 characters
// long, so the value starts right after the colon. The raw text is kept for the rejection log, and
// has_content_range_ is true only when the value parses.
size_t Slice::__SliceWriteHeaderCallback(char* data, size_t size, size_t count, void* slice) {
  auto* self = static_cast<Slice*>(slice);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (StartsWithNoCase(line, "HTTP/")) {
    // A new response (after a redirect, a 1xx or a proxy's CONNECT answer):
    // only the headers of the final one count.
    self->has_content_range_ = false;
    self->content_range_text_.clear();
    self->content_range_first_ = self->content_range_last_ = self->content_range_total_ = -1;
  } else if (StartsWithNoCase(line, "content-range:")) {
    self->content_range_text_ = TrimSpace(line.substr(14));
    self->has_content_range_ = ParseContentRange(line.substr(14), &self->content_range_first_,
                                                 &self->content_range_last_, &self->content_range_total_);
  }
  return length;
}

// Returning less than length makes libcurl end the transfer with a write error. That happens for a
// rejected answer, for bytes past the slice's end and for a failed disk write.
size_t Slice::__SliceWriteBodyCallback(char* data, size_t size, size_t count, void* slice) {
  auto* self = static_cast<Slice*>(slice);
  if (self == nullptr) return 0;
  const size_t length = size * count;
  // The check runs on the first body bytes, by which time every header of the final answer has
  // arrived.
  if (self->curl_ != nullptr && !self->response_checked_) {
    self->response_checked_ = true;
    self->response_accepted_ = self->AcceptsResponse();
  }
  if (self->curl_ != nullptr && !self->response_accepted_) return 0;
  return self->OnNewData(data, static_cast<int32_t>(length)) ? length : 0;
}

// The caller must hold cache_lock_. The buffered count is taken and zeroed in one step, then
// written at begin_ + capacity_. capacity_ grows only by what was written, so after a partial
// write it still matches the file, and the unwritten rest no longer counts.
bool Slice::WriteOutBuffer() {
  const int64_t buffered = disk_cache_used_.exchange(0);
  if (buffered <= 0) return true;
  std::shared_ptr<TargetFile> target = slice_manager_ ? slice_manager_->target_file() : nullptr;
  int64_t written = 0;
  if (target) written = target->Write(begin_ + capacity_, disk_cache_buffer_.get(), buffered);
  capacity_ += written;
  if (written < buffered) {
    if (slice_manager_ && slice_manager_->options()) {
      OutputVerbose(slice_manager_->options()->verbose_functor, "[weft] Slice[%d] flush to disk failed: %lld/%lld.\n",
                    index_, static_cast<long long>(written), static_cast<long long>(buffered));
    }
    return false;
  }
  return true;
}

// Takes one chunk under cache_lock_. Without a buffer the chunk goes straight to the file. With
// one, the chunk is appended if it fits; otherwise the buffer is written out first, then the chunk
// is buffered afresh or, if it is larger than the whole buffer, written directly. Returns false on
// a missing file, overflow or any short write.
bool Slice::OnNewData(const void* data, int32_t count) {
  std::lock_guard<std::mutex> guard(cache_lock_);
  if (data == nullptr || count <= 0) return true;
  std::shared_ptr<TargetFile> target = slice_manager_ ? slice_manager_->target_file() : nullptr;
  if (!target) return false;

  // Bytes beyond the slice's end belong to another slice (or to nothing):
  // an answer longer than the range asked for is faulty as a whole.
  if (end_ != -1 && capacity_ + disk_cache_used_ + count > end_ - begin_ + 1) {
    if (slice_manager_->options() != nullptr) {
      OutputVerbose(slice_manager_->options()->verbose_functor,
                    "[weft] Slice<%d> received more than its range: %lld/%lld.\n", index_,
                    static_cast<long long>(capacity_ + disk_cache_used_ + count),
                    static_cast<long long>(end_ - begin_ + 1));
    }
    return false;
  }

  if (!disk_cache_buffer_) {
    const int64_t written = target->Write(begin_ + capacity_, data, count);
    capacity_ += written;
    return written == count;
  }
  // For example, a 64 KiB buffer holding 60 KiB takes a 4 KiB chunk but not a 5 KiB one.
  if (disk_cache_size_ - disk_cache_used_ >= count) {
    std::memcpy(disk_cache_buffer_.get() + disk_cache_used_, data, static_cast<size_t>(count));
    disk_cache_used_ += count;
    return true;
  }

  // The buffer must reach the file before the new chunk, so that bytes land in order at begin_ +
  // capacity_.
  const int64_t buffered = disk_cache_used_.exchange(0);
  const int64_t flushed = target->Write(begin_ + capacity_, disk_cache_buffer_.get(), buffered);
  capacity_ += flushed;
  if (flushed < buffered) return false;

  if (count <= disk_cache_size_) {
    std::memcpy(disk_cache_buffer_.get(), data, static_cast<size_t>(count));
    disk_cache_used_ = count;
    return true;
  }
  const int64_t written = target->Write(begin_ + capacity_, data, count);
  capacity_ += written;
  if (written < count) {
    OutputVerbose(slice_manager_->options() ? slice_manager_->options()->verbose_functor : VerboseFunctor{},
                  "[weft] Warning: only write a part of buffer to file: %lld/%lld.\n", static_cast<long long>(written),
                  static_cast<long long>(count));
    return false;
  }
  return true;
}

// True when there is no buffer or when all buffered bytes reached the file.
bool Slice::Flush() {
  if (!disk_cache_buffer_) return true;
  std::lock_guard<std::mutex> guard(cache_lock_);
  return WriteOutBuffer();
}

// Frees the transfer first, then settles the buffer. A downloading or failed slice is reset to
// empty under DISCARD_UNCOMPLETED, and under KEEP_UNLESS_FAILED only when it failed; otherwise its
// buffer is written out. In every case the buffer is freed afterwards.
Result Slice::Stop(CURLM* multi) {
  ReleaseTransfer(multi);

  bool discard = false;
  const SliceStatus status = status_;
  if (status == SLICE_DOWNLOADING || status == SLICE_FAILED) {
    // Without options, the slice is treated as under DISCARD_UNCOMPLETED.
    const int32_t policy = (slice_manager_ && slice_manager_->options())
                               ? slice_manager_->options()->uncompleted_slice_save_policy
                               : static_cast<int32_t>(DISCARD_UNCOMPLETED);
    discard = policy == DISCARD_UNCOMPLETED || (policy == KEEP_UNLESS_FAILED && status == SLICE_FAILED);
  }

  std::lock_guard<std::mutex> guard(cache_lock_);
  Result result = SUCCESSED;
  if (discard) {
    // The slice restarts from its first byte; what it left in the file is
    // overwritten then.
    capacity_ = 0;
    disk_cache_used_ = 0;
  } else if (disk_cache_buffer_ && !WriteOutBuffer()) {
    result = FLUSH_TMP_FILE_FAILED;
  }
  disk_cache_buffer_.reset();
  disk_cache_size_ = 0;
  disk_cache_used_ = 0;
  return result;
}

}  // namespace weft
