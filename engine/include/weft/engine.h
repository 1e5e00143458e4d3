#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "weft/event.h"
#include "weft/options.h"
#include "weft/result.h"

namespace weft {

class EntryHandler;

// Segmented, resumable HTTP(S) downloads. One Engine runs one download at a
// time on a worker thread of its own; Start returns a future of the outcome.
//
// Setters other than SetFetchFileInfoRetryTimes and SetVerboseOutput refuse
// with ALREADY_DOWNLOADING while a run is in progress, because the run reads
// the options without a lock.
class Engine {
 public:
  Engine();
  // Waits for a run in progress to end; call Stop first to end it early.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Process-wide set-up and clean-up of the transfer library. GlobalInit
  // must precede the first Start; only its first call does work.
  static void GlobalInit();
  static void GlobalUnInit();

  // 1..100 slices at once; below 1 becomes 1, above 100 is refused.
  Result SetThreadNum(int32_t thread_num);
  // Further attempts after a failed file-information request; below 1 is 1.
  Result SetFetchFileInfoRetryTimes(int32_t retry_times);
  void SetVerboseOutput(VerboseFunctor functor);

  // Memory buffering shared by the slices that run together; 0 = none.
  Result SetDiskCacheSize(int32_t bytes);
  // Limit for the whole download in bytes per second; 0 or less = none.
  Result SetMaxSpeed(int32_t bytes_per_second);
  // A slice transfer slower than `bytes_per_second` for `seconds` is aborted
  // (and restarted within the failure limit); 0 or less = off.
  Result SetMinSpeed(int32_t bytes_per_second, int32_t seconds);
  // SLICE_POLICY_AUTO ignores `value`; the other policies need value >= 1.
  Result SetSlicePolicy(SlicePolicy policy, int64_t value);
  // `hash_value` is hexadecimal text of the digest of `type` (any case);
  // empty means no expected value.
  Result SetHashVerifyPolicy(HashVerifyPolicy policy, HashType type, const std::string& hash_value);
  Result SetContentMd5Enabled(bool enabled);
  // Extra request headers, sent in name order as "Name: value".
  Result SetRequestHeaders(std::map<std::string, std::string> headers);
  Result SetProxy(const std::string& proxy);
  // A caller's event that stops a run as Stop does; not owned, may be null.
  Result SetUserStopEvent(Event* event);
  Result SetUncompletedSliceSavePolicy(UncompletedSliceSavePolicy policy);
  // Seconds after the last index update after which a stored partial
  // download is thrown away; negative = never.
  Result SetTmpFileExpiredTime(int32_t seconds);
  // Connection time-out of the file-information request, milliseconds > 0.
  Result SetNetworkConnTimeout(int32_t milliseconds);
  // Restarts of a failed slice: it is restarted while it failed fewer times.
  Result SetSliceMaxFailedTimes(int32_t times);
  // Ask for headers only (true, the default) or the whole body, discarded.
  Result SetUseHeadMethod(bool use_head);
  // A file of certificate authorities to trust for HTTPS; empty = default.
  Result SetCaBundle(const std::string& path);

  // Starts downloading `url` to `target_file_path`. Refusals
  // (ALREADY_DOWNLOADING, INVALID_URL, INVALID_TARGET_FILE_PATH) arrive
  // through the future and `result_functor`, on another thread.
  std::shared_future<Result> Start(const std::string& url, const std::string& target_file_path,
                                   ResultFunctor result_functor = {},
                                   ProgressFunctor progress_functor = {},
                                   SpeedFunctor speed_functor = {});
  void Stop();
  bool IsDownloading() const;

  const Options& options() const { return *options_; }

 private:
  std::shared_ptr<EntryHandler> CurrentHandler() const;

  std::unique_ptr<Options> options_;
  // Start replaces the handler while Stop and IsDownloading may be called
  // from other threads; they only ever copy it under this lock.
  mutable std::mutex handler_lock_;
  std::shared_ptr<EntryHandler> entry_handler_;
};

}  // namespace weft
