#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "weft/options.h"
#include "weft/result.h"

typedef void CURLM;

namespace weft {

class SliceManager;
class ProgressHandler;
class SpeedHandler;
class ScopedCurl;
struct FileInfo;

// One download from start to end, on a worker thread of its own.
class EntryHandler {
 public:
  EntryHandler();
  // Waits for the worker to return.
  virtual ~EntryHandler();
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  std::shared_future<Result> Start(Options* options);
  void Stop();
  bool IsDownloading() const;

 private:
  Result Run();
  Result DownloadFile();
  bool FetchFileInfo(const std::string& url, FileInfo* file_info);
  void CheckFinishedTransfers();
  bool HasSlicesToRun() const;
  void ReleaseMulti();
  // Whether Stop was called or a stop event is set.
  bool StopRequested() const;

  std::shared_future<Result> async_task_;
  Options* options_ = nullptr;
  std::shared_ptr<SliceManager> slice_manager_;
  std::shared_ptr<ProgressHandler> progress_handler_;
  std::shared_ptr<SpeedHandler> speed_handler_;
  CURLM* multi_ = nullptr;
  std::shared_ptr<ScopedCurl> file_info_curl_;
  // Guards file_info_curl_ between the worker and Stop.
  std::mutex file_info_lock_;
  std::atomic<bool> user_stopped_{false};
  // Set by Stop and never cleared: survives the worker's start.
  std::atomic<bool> stop_requested_{false};
  std::atomic<int32_t> is_downloading_{0};
};

}  // namespace weft
