#include "entry_handler.h"

#include <curl/curl.h>

#include "file_info.h"
#include "progress_handler.h"
#include "slice_manager.h"
#include "support/utils.h"

namespace weft {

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

}  // namespace weft
