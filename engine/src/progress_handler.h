#pragma once

#include <cstdint>
#include <future>
#include <memory>

#include "weft/options.h"

namespace weft {

class SliceManager;

// Calls progress_functor with (total, downloaded) every 500 ms on a thread
// of its own until the stop event is set.
class ProgressHandler {
 public:
  ProgressHandler(Options* options, std::shared_ptr<SliceManager> slice_manager);
  virtual ~ProgressHandler();

 private:
  void Loop();
  std::future<void> worker_;
  Options* options_;
  std::shared_ptr<SliceManager> slice_manager_;
};

// Calls speed_functor with the bytes of the last second, once a second.
class SpeedHandler {
 public:
  SpeedHandler(int64_t initial_total, Options* options, std::shared_ptr<SliceManager> slice_manager);
  virtual ~SpeedHandler();

 private:
  void Loop();
  std::future<void> worker_;
  int64_t initial_total_;
  int64_t last_total_;
  Options* options_;
  std::shared_ptr<SliceManager> slice_manager_;
};

}  // namespace weft
