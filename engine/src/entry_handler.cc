#include "entry_handler.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "file_info.h"
#include "progress_handler.h"
#include "slice_manager.h"
#include "support/utils.h"

namespace weft {
namespace {

using std::chrono::milliseconds;

// Buffers and the index file are brought up to date this often, so that an
// interrupted download loses at most this much work.
constexpr auto kFlushInterval = milliseconds(10000);
// Pause of a pass when the transfers have no descriptor to wait on.
constexpr auto kNoDescriptorPause = milliseconds(100);
// Pause of a pass when waiting on the descriptors failed.
constexpr auto kWaitFailedPause = milliseconds(50);
constexpr long kDefaultWaitMs = 100;
constexpr long kMaxWaitMs = 1000;

// One share of a budget split among `count` slices; -1 (no limit) and a
// budget with nobody to share it stay whole.
int64_t ShareOf(int32_t budget, int32_t count, bool minus_one_is_unlimited) {
  if (minus_one_is_unlimited && budget == -1) return -1;
  if (count <= 0) return budget;
  return budget / count;
}

}  // namespace

EntryHandler::EntryHandler() = default;

EntryHandler::~EntryHandler() {
  if (async_task_.valid()) async_task_.wait();
}

std::shared_future<Result> EntryHandler::Start(Options* options) {
  options_ = options;
  async_task_ = std::async(std::launch::async, [this] { return Run(); }).share();
  return async_task_;
}

void EntryHandler::Stop() {
  // Marked first, so that a Stop arriving before the worker has begun is
  // seen by it (Run clears the other flags when it begins).
  stop_requested_.store(true);
  user_stopped_.store(true);
  if (options_ != nullptr) options_->internal_stop_event.Set();
  // The file-information handle is not touched here: setting its options
  // while the worker performs on it would race inside libcurl. The request
  // in progress sees the flags above in its progress callback and aborts
  // (FetchFileInfo).
  is_downloading_.store(0);
}

bool EntryHandler::IsDownloading() const { return is_downloading_.load() != 0; }

bool EntryHandler::StopRequested() const {
  if (user_stopped_.load() || options_->internal_stop_event.IsSet()) return true;
  return options_->user_stop_event != nullptr && options_->user_stop_event->IsSet();
}

Result EntryHandler::Run() {
  options_->internal_stop_event.Unset();
  user_stopped_.store(false);
  is_downloading_.store(1);
  if (stop_requested_.load()) {
    // Stop came before the worker began: honour it now.
    user_stopped_.store(true);
    options_->internal_stop_event.Set();
    is_downloading_.store(0);
  }

  const Result result = DownloadFile();

  options_->internal_stop_event.Set();
  is_downloading_.store(0);
  speed_handler_.reset();
  progress_handler_.reset();
  if (slice_manager_) {
    slice_manager_->ReleaseAll();
    slice_manager_.reset();
  }
  if (options_->result_functor) options_->result_functor(result);
  return result;
}

Result EntryHandler::DownloadFile() {
  const Options& o = *options_;
  OutputVerbose(o.verbose_functor, "[weft] URL: %s.\n", o.url.c_str());
  OutputVerbose(o.verbose_functor, "[weft] Thread number: %d.\n", static_cast<int>(o.thread_num));
  OutputVerbose(o.verbose_functor, "[weft] Disk Cache Size: %ld.\n", static_cast<long>(o.disk_cache_size));
  OutputVerbose(o.verbose_functor, "[weft] Target file path: %s.\n", o.target_file_path.c_str());
  OutputVerbose(o.verbose_functor, "[weft] Fetching file size...\n");

  // The record is kept across attempts: what an earlier answer said stays
  // unless a later one overwrites it.
  FileInfo file_info;
  // A stopped run makes no further attempt, so that stopping while the
  // server is unreachable does not wait through every remaining attempt.
  // This also honours a Stop that came before the worker began.
  if (StopRequested()) return CANCELED;
  int32_t attempts = 0;
  while (!FetchFileInfo(o.url, &file_info)) {
    OutputVerbose(o.verbose_functor, "[weft] Fetching file size failed, retry...\n");
    if (StopRequested()) return CANCELED;
    if (++attempts > o.fetch_file_info_retry_times) {
      OutputVerbose(o.verbose_functor, "[weft] Fetch file size failed.\n");
      return FETCH_FILE_INFO_FAILED;
    }
  }
  OutputVerbose(o.verbose_functor, "[weft] File size: %lld.\n", static_cast<long long>(file_info.file_size));

  // An empty file needs no transfer, temporary file or index.
  if (file_info.file_size == 0) {
    return CreateFixedSizeFile(o.target_file_path, 0) ? SUCCESSED : CREATE_TARGET_FILE_FAILED;
  }

  OutputVerbose(o.verbose_functor, "[weft] Content MD5: %s.\n", file_info.content_md5.c_str());
  OutputVerbose(o.verbose_functor, "[weft] Redirect URL: %s.\n", file_info.redirect_url.c_str());

  slice_manager_ = std::make_shared<SliceManager>(options_, file_info.redirect_url);
  Result result = slice_manager_->LoadExistingSlices(file_info.file_size, file_info.content_md5);
  if (result != SUCCESSED) {
    // Whatever made the stored download unusable, start afresh.
    slice_manager_->set_file_size(file_info.file_size);
    slice_manager_->set_content_md5(file_info.content_md5);
    result = slice_manager_->MakeSlices(file_info.accept_ranges);
    if (result != SUCCESSED) return result;
  }

  if (slice_manager_->CheckCompletion(false) == SUCCESSED) {
    OutputVerbose(o.verbose_functor, "[weft] All of slices have been downloaded.\n");
    return slice_manager_->FinishDownload(false, nullptr);
  }

  multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    OutputVerbose(o.verbose_functor, "[weft] curl_multi_init failed.\n");
    return INIT_CURL_MULTI_FAILED;
  }

  const int32_t first_count = std::min(o.thread_num, slice_manager_->CountWaitingSlices());
  const int64_t first_cache_share = ShareOf(o.disk_cache_size, first_count, false);
  const int64_t first_speed_share = ShareOf(o.max_speed, first_count, true);
  OutputVerbose(o.verbose_functor, "[weft] Disk cache per slice: %lld.\n", static_cast<long long>(first_cache_share));
  OutputVerbose(o.verbose_functor, "[weft] Max speed per slice: %lld.\n", static_cast<long long>(first_speed_share));

  int32_t started = 0;
  while (started < o.thread_num) {
    std::shared_ptr<Slice> slice = slice_manager_->FindSliceByStatus(SLICE_WAITING);
    if (!slice) break;
    slice->set_status(SLICE_SCHEDULED);
    const Result start_result = slice->Start(multi_, first_cache_share, first_speed_share);
    if (start_result != SUCCESSED) {
      OutputVerbose(o.verbose_functor, "[weft] Slice<%d> start downloading failed: %s.\n",
                    static_cast<int>(slice->index()), GetResultString(start_result));
      ReleaseMulti();
      return start_result;
    }
    OutputVerbose(o.verbose_functor, "[weft] Slice<%d> start downloading.\n", static_cast<int>(slice->index()));
    ++started;
  }
  if (started == 0) {
    OutputVerbose(o.verbose_functor, "[weft] No available slice.\n");
    ReleaseMulti();
    return UNKNOWN_ERROR;
  }

  if (o.progress_functor) progress_handler_ = std::make_shared<ProgressHandler>(options_, slice_manager_);
  if (o.speed_functor) {
    speed_handler_ = std::make_shared<SpeedHandler>(slice_manager_->TotalDownloaded(), options_, slice_manager_);
  }

  // The wait of one pass is decided once, from the library's first timer:
  // never longer than a second, so that a stop is seen promptly.
  long wait_ms = kDefaultWaitMs;
  long timeout = -1;
  curl_multi_timeout(multi_, &timeout);
  if (timeout > 0) wait_ms = (timeout / 1000 >= 2) ? kMaxWaitMs : timeout;

  int running = 0;
  curl_multi_perform(multi_, &running);
  OutputVerbose(o.verbose_functor, "[weft] Start downloading.\n");
  auto last_flush = std::chrono::steady_clock::now();

  do {
    if (o.internal_stop_event.IsSet()) break;
    if (o.user_stop_event != nullptr && o.user_stop_event->IsSet()) break;

    if (std::chrono::steady_clock::now() - last_flush >= kFlushInterval) {
      slice_manager_->FlushAllSlices();
      slice_manager_->UpdateIndexFile();
      last_flush = std::chrono::steady_clock::now();
    }

    // curl_multi_fdset only tells whether the transfers have a descriptor at
    // all; the wait itself is curl_multi_wait, which works on Windows sockets
    // and has no FD_SETSIZE limit, with the same time and fallbacks as a
    // select over these sets.
    fd_set read_set;
    fd_set write_set;
    fd_set error_set;
    FD_ZERO(&read_set);
    FD_ZERO(&write_set);
    FD_ZERO(&error_set);
    int max_fd = -1;
    const CURLMcode fdset_code = curl_multi_fdset(multi_, &read_set, &write_set, &error_set, &max_fd);
    if (fdset_code != CURLM_OK && fdset_code != CURLM_CALL_MULTI_PERFORM) {
      OutputVerbose(o.verbose_functor, "[weft] curl_multi_fdset failed, code: %ld(%s).\n",
                    static_cast<long>(fdset_code), curl_multi_strerror(fdset_code));
      break;
    }
    if (max_fd == -1) {
      std::this_thread::sleep_for(kNoDescriptorPause);
    } else if (curl_multi_wait(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) {
      std::this_thread::sleep_for(kWaitFailedPause);
    }

    curl_multi_perform(multi_, &running);
    if (running >= o.thread_num) continue;

    CheckFinishedTransfers();
    std::shared_ptr<Slice> chosen = slice_manager_->FindSliceByStatus(SLICE_WAITING);
    if (!chosen) {
      // Only the first failed slice is considered; while it is there, an
      // open-ended slice is not judged.
      if (std::shared_ptr<Slice> failed = slice_manager_->FindSliceByStatus(SLICE_FAILED)) {
        if (failed->failed_times() < o.slice_max_failed_times) {
          OutputVerbose(o.verbose_functor, "[weft] Re-download slice<%d>.\n", static_cast<int>(failed->index()));
          chosen = failed;
        }
      } else if (!slice_manager_->FindSliceByStatus(SLICE_DOWNLOADING)) {
        // An open-ended transfer that ended cleanly may or may not have
        // brought the whole file; only a known size can tell.
        if (std::shared_ptr<Slice> ended = slice_manager_->FindSliceByStatus(SLICE_ENDED_UNKNOWN_SIZE)) {
          if (slice_manager_->file_size() == -1 || slice_manager_->CheckCompletion(false) == SUCCESSED) {
            ended->set_status(SLICE_COMPLETED);
          } else {
            OutputVerbose(o.verbose_functor, "[weft] Re-download slice<%d>.\n", static_cast<int>(ended->index()));
            chosen = ended;
          }
        }
      }
    }
    if (!chosen) continue;

    chosen->set_status(SLICE_SCHEDULED);
    const int32_t sharing = running + 1;
    const Result start_result = chosen->Start(multi_, ShareOf(o.disk_cache_size, sharing, false),
                                              ShareOf(o.max_speed, sharing, true));
    if (running <= 0) {
      if (start_result == SUCCESSED) {
        curl_multi_perform(multi_, &running);
        OutputVerbose(o.verbose_functor, "[weft] Slice<%d> start downloading.\n", static_cast<int>(chosen->index()));
      } else {
        // Keeps the loop going so that the slice is tried again.
        running = 1;
        OutputVerbose(o.verbose_functor, "[weft] Slice<%d> start downloading failed: %s.\n",
                      static_cast<int>(chosen->index()), GetResultString(start_result));
      }
    }
  } while (running > 0 || HasSlicesToRun());

  OutputVerbose(o.verbose_functor, "[weft] Downloading end.\n");
  result = slice_manager_->FinishDownload(true, multi_);
  ReleaseMulti();
  is_downloading_.store(0);

  if (result == SUCCESSED) {
    OutputVerbose(o.verbose_functor, "[weft] All success!\n");
    return SUCCESSED;
  }
  if (user_stopped_.load() || (o.user_stop_event != nullptr && o.user_stop_event->IsSet())) return CANCELED;
  return result;
}

bool EntryHandler::HasSlicesToRun() const {
  // A slice can finish inside the pass that starts it, so that nothing is
  // running while others still wait; the loop must not end then. Mirrors
  // the choice the loop makes: a finished transfer not yet collected, a
  // waiting slice, or a first failed slice that may be restarted.
  if (slice_manager_->FindSliceByStatus(SLICE_DOWNLOADING)) return true;
  if (slice_manager_->FindSliceByStatus(SLICE_WAITING)) return true;
  const std::shared_ptr<Slice> failed = slice_manager_->FindSliceByStatus(SLICE_FAILED);
  return failed && failed->failed_times() < options_->slice_max_failed_times;
}

void EntryHandler::CheckFinishedTransfers() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message does not survive the slice's Stop, which removes its handle.
    CURL* handle = message->easy_handle;
    const CURLcode code = message->data.result;
    std::shared_ptr<Slice> slice = slice_manager_->FindSliceByHandle(handle);
    if (!slice) continue;

    if (code != CURLE_OK) {
      OutputVerbose(options_->verbose_functor, "[weft] Slice<%d> download failed %ld(%s).\n",
                    static_cast<int>(slice->index()), static_cast<long>(code), curl_easy_strerror(code));
      slice->set_status(SLICE_FAILED);
      slice->IncreaseFailedTimes();
    } else if (slice->IsCompleted()) {
      slice->set_status(SLICE_COMPLETED);
    } else if (slice->end() == -1) {
      slice->set_status(SLICE_ENDED_UNKNOWN_SIZE);
    } else {
      // The server ended the response early without an error.
      slice->set_status(SLICE_FAILED);
      slice->IncreaseFailedTimes();
    }
    slice->Stop(multi_);
    // A transfer can fail after its last byte arrived (a reset before the
    // response ended cleanly). When the save policy kept those bytes there is
    // nothing left to fetch, and a restart would ask for an empty range.
    if (slice->status() == SLICE_FAILED && slice->IsCompleted()) slice->set_status(SLICE_COMPLETED);
  }
}

void EntryHandler::ReleaseMulti() {
  if (multi_ == nullptr) return;
  // Handles leave the multi handle before it goes (libcurl's order of
  // clean-up); the slices still own them and release them when stopped or
  // destroyed. After finishing no slice has one left.
  if (slice_manager_) {
    for (const auto& slice : slice_manager_->slices()) {
      if (slice && slice->curl() != nullptr) curl_multi_remove_handle(multi_, slice->curl());
    }
  }
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

}  // namespace weft
