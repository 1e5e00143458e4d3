#include "progress_handler.h"

#include "slice_manager.h"

namespace weft {
namespace {

constexpr long long kProgressIntervalMs = 500;
constexpr long long kSpeedIntervalMs = 1000;

// Waits one interval; true when the run is over and the loop must end.
bool WaitOneInterval(const Options* options, long long milliseconds) {
  if (options->internal_stop_event.Wait(milliseconds)) return true;
  return options->user_stop_event != nullptr && options->user_stop_event->IsSet();
}

}  // namespace

ProgressHandler::ProgressHandler(Options* options, std::shared_ptr<SliceManager> slice_manager)
    : options_(options), slice_manager_(std::move(slice_manager)) {
  if (options_ != nullptr && slice_manager_) worker_ = std::async(std::launch::async, [this] { Loop(); });
}

ProgressHandler::~ProgressHandler() {
  if (worker_.valid()) worker_.get();
}

void ProgressHandler::Loop() {
  while (!WaitOneInterval(options_, kProgressIntervalMs)) {
    if (!options_->progress_functor) continue;
    options_->progress_functor(slice_manager_->file_size(), slice_manager_->TotalDownloaded());
  }
}

SpeedHandler::SpeedHandler(int64_t initial_total, Options* options, std::shared_ptr<SliceManager> slice_manager)
    : initial_total_(initial_total),
      last_total_(initial_total),
      options_(options),
      slice_manager_(std::move(slice_manager)) {
  if (options_ != nullptr && slice_manager_) worker_ = std::async(std::launch::async, [this] { Loop(); });
}

SpeedHandler::~SpeedHandler() {
  if (worker_.valid()) worker_.get();
}

void SpeedHandler::Loop() {
  // Bytes restored from an index file were there before this handler was
  // made, so they never count as speed.
  last_total_ = initial_total_;
  while (!WaitOneInterval(options_, kSpeedIntervalMs)) {
    const int64_t now = slice_manager_->TotalDownloaded();
    // A slice restarted from its beginning lowers the total; report nothing
    // until the lost bytes have come in again.
    if (now < last_total_) continue;
    if (options_->speed_functor) options_->speed_functor(now - last_total_);
    last_total_ = now;
  }
}

}  // namespace weft
