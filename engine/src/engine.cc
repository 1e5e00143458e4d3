/*
 * Holds one Options for the engine and at most one EntryHandler, which runs a download on its own
 * worker. Each setter writes Options directly, and most of them refuse with ALREADY_DOWNLOADING
 * while a run is in progress, so a run reads settings that do not change under it. Start checks
 * its arguments, copies the URL, path and functors into Options, replaces the handler under
 * handler_lock_ and returns the handler's shared future. Stop and IsDownloading act on a snapshot
 * of the handler taken under the same lock, so they never touch a handler that is being replaced.
 */
#include "weft/engine.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "entry_handler.h"
#include "support/utils.h"

namespace weft {
namespace {

// Values above this are refused by SetThreadNum, not lowered to it.
constexpr int32_t kMaxThreadNum = 100;
// GlobalUnInit leaves this set, so any GlobalInit after the first does nothing.
std::atomic<bool> g_global_initialized{false};

// Strips only the space character at both ends, not tabs or newlines. For example, "  a b "
// becomes "a b", and a string of spaces becomes empty.
std::string TrimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Expected length in hex characters: SHA-256 has 32 bytes, so 64 characters. A type outside the
// enum gives 0, which SetHashVerifyPolicy refuses.
size_t DigestHexLength(HashType type) {
  switch (type) {
    case HASH_MD5: return 32;
    case HASH_CRC32: return 8;
    case HASH_SHA1: return 40;
    case HASH_SHA256: return 64;
    case HASH_SHA512: return 128;
  }
  return 0;
}

}  // namespace

Engine::Engine() : options_(std::make_unique<Options>()) {}

Engine::~Engine() {
  // The handler goes first because its destructor waits for the worker, which still reads
  // options_.
  entry_handler_.reset();
  options_.reset();
}

void Engine::GlobalInit() {
  bool expected = false;
  // Only the call that turns the flag from false to true initialises libcurl, even when several
  // threads race here.
  if (g_global_initialized.compare_exchange_strong(expected, true)) curl_global_init(CURL_GLOBAL_ALL);
}

void Engine::GlobalUnInit() { curl_global_cleanup(); }

Result Engine::SetThreadNum(int32_t thread_num) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  // Values below 1 are raised to 1, while values above the maximum are refused.
  if (thread_num < 1) thread_num = 1;
  if (thread_num > kMaxThreadNum) return INVALID_THREAD_NUM;
  options_->thread_num = thread_num;
  return SUCCESSED;
}

Result Engine::SetFetchFileInfoRetryTimes(int32_t retry_times) {
  options_->fetch_file_info_retry_times = retry_times < 1 ? 1 : retry_times;
  return SUCCESSED;
}

void Engine::SetVerboseOutput(VerboseFunctor functor) { options_->verbose_functor = std::move(functor); }

Result Engine::SetDiskCacheSize(int32_t bytes) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  // A negative size becomes 0.
  options_->disk_cache_size = bytes < 0 ? 0 : bytes;
  return SUCCESSED;
}

Result Engine::SetMaxSpeed(int32_t bytes_per_second) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  // Zero or less becomes -1, which means no limit, and ShareOf keeps it whole instead of dividing
  // it.
  options_->max_speed = bytes_per_second <= 0 ? -1 : bytes_per_second;
  return SUCCESSED;
}

Result Engine::SetMinSpeed(int32_t bytes_per_second, int32_t seconds) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  // If either value is not positive, the minimum-speed check is switched off completely.
  if (bytes_per_second <= 0 || seconds <= 0) {
    options_->min_speed = -1;
    options_->min_speed_duration = 0;
  } else {
    options_->min_speed = bytes_per_second;
    options_->min_speed_duration = seconds;
  }
  return SUCCESSED;
}

Result Engine::SetSlicePolicy(SlicePolicy policy, int64_t value) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  switch (policy) {
    case SLICE_POLICY_AUTO:
      // AUTO keeps no value, whatever the caller passed.
      value = 0;
      break;
    case SLICE_POLICY_FIXED_SIZE:
    case SLICE_POLICY_FIXED_NUM:
      if (value < 1) return INVALID_SLICE_POLICY;
      break;
    default:
      return INVALID_SLICE_POLICY;
  }
  options_->slice_policy = policy;
  options_->slice_policy_value = value;
  return SUCCESSED;
}

Result Engine::SetHashVerifyPolicy(HashVerifyPolicy policy, HashType type, const std::string& hash_value) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  if (policy < HASH_VERIFY_ALWAYS || policy > HASH_VERIFY_NEVER) return INVALID_HASH_POLICY;
  const size_t length = DigestHexLength(type);
  if (length == 0) return INVALID_HASH_POLICY;
  // An empty digest is accepted, and then only a server Content-MD5 can verify the file. A given
  // digest must have the exact length, for example 32 hex digits for MD5, in either case, because
  // CheckCompletion compares ignoring ASCII case.
  if (!hash_value.empty()) {
    if (hash_value.size() != length) return INVALID_HASH_POLICY;
    for (unsigned char c : hash_value) {
      if (!std::isxdigit(c)) return INVALID_HASH_POLICY;
    }
  }
  options_->hash_verify_policy = policy;
  options_->hash_type = type;
  options_->hash_value = hash_value;
  return SUCCESSED;
}

Result Engine::SetContentMd5Enabled(bool enabled) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  options_->content_md5_enabled = enabled;
  return SUCCESSED;
}

Result Engine::SetRequestHeaders(std::map<std::string, std::string> headers) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  options_->request_headers = std::move(headers);
  return SUCCESSED;
}

Result Engine::SetProxy(const std::string& proxy) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  options_->proxy = proxy;
  return SUCCESSED;
}

Result Engine::SetUserStopEvent(Event* event) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  options_->user_stop_event = event;
  return SUCCESSED;
}

Result Engine::SetUncompletedSliceSavePolicy(UncompletedSliceSavePolicy policy) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  options_->uncompleted_slice_save_policy = policy;
  return SUCCESSED;
}

Result Engine::SetTmpFileExpiredTime(int32_t seconds) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  options_->tmp_file_expired_time = seconds < 0 ? -1 : seconds;
  return SUCCESSED;
}

Result Engine::SetNetworkConnTimeout(int32_t milliseconds) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  if (milliseconds <= 0) return INVALID_NETWORK_CONN_TIMEOUT;
  options_->network_conn_timeout = milliseconds;
  return SUCCESSED;
}

Result Engine::SetSliceMaxFailedTimes(int32_t times) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  options_->slice_max_failed_times = times < 1 ? 1 : times;
  return SUCCESSED;
}

Result Engine::SetUseHeadMethod(bool use_head) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  options_->use_head_method = use_head;
  return SUCCESSED;
}

Result Engine::SetCaBundle(const std::string& path) {
  if (IsDownloading()) return ALREADY_DOWNLOADING;
  options_->ca_bundle = path;
  return SUCCESSED;
}

// The URL and path are checked in order: already downloading, then an empty URL, then a path that
// cannot be made absolute. The first failure becomes the refusal.
std::shared_future<Result> Engine::Start(const std::string& url, const std::string& target_file_path,
                                         ResultFunctor result_functor, ProgressFunctor progress_functor,
                                         SpeedFunctor speed_functor) {
  Result refusal = SUCCESSED;
  std::string absolute_path;
  if (IsDownloading()) {
    refusal = ALREADY_DOWNLOADING;
  } else if (url.empty()) {
    refusal = INVALID_URL;
  } else if (!NormalizeTargetPath(target_file_path, absolute_path)) {
    refusal = INVALID_TARGET_FILE_PATH;
  }

  if (refusal != SUCCESSED) {
    // Refusals reach the caller the same way a run's outcome does: through
    // the future and the functor, never on the caller's thread.
    return std::async(std::launch::async,
                      [refusal, functor = std::move(result_functor)]() {
                        if (functor) functor(refusal);
                        return refusal;
                      })
        .share();
  }

  // Spaces around the URL are dropped before the run sees it.
  options_->url = TrimSpaces(url);
  options_->target_file_path = absolute_path;
  options_->result_functor = std::move(result_functor);
  options_->progress_functor = std::move(progress_functor);
  options_->speed_functor = std::move(speed_functor);

  // Giving up the previous handler waits for its worker: not under the lock.
  std::shared_ptr<EntryHandler> previous;
  {
    std::lock_guard<std::mutex> guard(handler_lock_);
    previous = std::move(entry_handler_);
  }
  // If this was the last reference, the handler's destructor waits here until its worker has
  // finished.
  previous.reset();

  std::lock_guard<std::mutex> guard(handler_lock_);
  // The new handler is created and started under the lock, so CurrentHandler returns either
  // nothing or a handler that has started.
  entry_handler_ = std::make_shared<EntryHandler>();
  return entry_handler_->Start(options_.get());
}

std::shared_ptr<EntryHandler> Engine::CurrentHandler() const {
  // A copy of the pointer is returned, so the caller keeps the handler alive after the lock is
  // released.
  std::lock_guard<std::mutex> guard(handler_lock_);
  return entry_handler_;
}

void Engine::Stop() {
  // With no handler yet there is nothing to stop.
  if (const std::shared_ptr<EntryHandler> handler = CurrentHandler()) handler->Stop();
}

bool Engine::IsDownloading() const {
  const std::shared_ptr<EntryHandler> handler = CurrentHandler();
  return handler && handler->IsDownloading();
}

}  // namespace weft
