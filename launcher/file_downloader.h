#pragma once

// The bootstrap downloader: the launcher's two downloads, one after the
// other, with one engine. First the control file, then the installer it
// names; each runs on a worker thread of its own so that the window stays
// responsive. It knows nothing of windows, registries or manifests: it is
// given an address and a local path per phase and reports back through the
// three callbacks the launcher binds into it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "weft/engine.h"
#include "weft/event.h"
#include "weft/result.h"

namespace kestrune {

// fraction done, time-left text, sizes-and-speed text
using ProgressCallback = std::function<void(float, std::string, std::string)>;
// success, message
using ResultCallback = std::function<void(bool, std::string)>;

class FileDownloader {
 public:
  // Makes and configures the engine: three file-information retries, engine
  // lines to the launcher's log.
  FileDownloader();
  // Stops and waits for the workers that are still running.
  ~FileDownloader();
  FileDownloader(const FileDownloader&) = delete;
  FileDownloader& operator=(const FileDownloader&) = delete;

  // Stores the control file's address and local path and deletes any file at
  // the path, so that a control file left by an earlier run is never read.
  void SetControlFile(const std::string& url, const std::string& path);
  // Certificate authorities to trust (PEM file) for both downloads.
  void SetCaBundle(const std::string& path);
  void BindCallbacks(ProgressCallback progress, ResultCallback control_file, ResultCallback launcher);

  // Starts the control-file worker; at most once. When it ends, the
  // control-file callback runs on it with true and an empty message whatever
  // the download's outcome (the launcher judges by what arrived on disk), or
  // with false and the message of an exception caught on the worker.
  void StartDownloadControlFile();
  // Starts the installer worker (5 slices at once); at most once, called from
  // the control-file callback. Nothing starts once a stop was requested.
  void StartDownloadLauncher(const std::string& url, const std::string& path);

  // Teardown: marks the stop, stops the engine, and waits for the installer
  // worker, then for the control-file worker. A worker that never started is
  // skipped. Safe to call more than once.
  void StopAndWaitForWorkers();
  // Waits until both phases have ended, without stopping anything.
  void WaitForWorkers();

  // The engine's reports of the installer phase, turned into the fraction
  // and texts of the progress callback. Speed reports come on one thread,
  // progress reports on another.
  void ReportSpeed(int64_t bytes_per_second);
  void ReportProgress(int64_t total, int64_t downloaded);

  const std::string& ControlPath() const { return controlPath; }
  const std::string& LauncherPath() const { return launcherPath; }
  // The outcome of the installer download; read it on the installer worker
  // (from the installer callback).
  weft::Result LauncherResult() const { return launcherResult; }
  bool StopRequested() const { return stopRequested.load(); }
  // Raised once a stop was requested; for other long work on the workers.
  weft::Event& StopEvent() { return stopEvent; }
  // Whether the engine is downloading; safe on any thread.
  bool IsDownloading() const;
  // The installer worker has been started (it may have ended since).
  bool InstallerPhaseStarted() const;
  // For reading its settings; download through the operations above.
  const weft::Engine& Engine() const { return *engine; }

 private:
  static void DownloadThreadCallback(FileDownloader* self);
  static void DownloadLauncherThreadCallback(FileDownloader* self);
  void NotifyControlFileResult(bool success, std::string message);
  void NotifyLauncherResult(bool success, std::string message);
  void UpdateProgress(int64_t speed);

  std::string controlPath;
  std::string controlUrl;
  std::string launcherPath;
  std::string launcherUrl;  // white space not yet encoded
  int64_t totalBytes = 0;
  int64_t downloadedBytes = 0;
  std::atomic<bool> stopRequested{false};
  // Raised at teardown; the engine checks it in every run, so that a run
  // that starts just after the teardown's stop still ends promptly.
  weft::Event stopEvent;
  std::unique_ptr<weft::Engine> engine;
  // Serialises starting a download on a worker with the teardown's look at
  // the engine on the main thread: the engine's Start replaces the run that
  // IsDownloading and Stop consult. Also makes "stop requested?" and "start"
  // one step, so that a worker never starts a download after the teardown
  // has looked.
  mutable std::mutex engineMutex;
  // Guards the two thread objects: the installer worker is stored on the
  // control-file worker while teardown may be reading it on the main thread.
  mutable std::mutex threadMutex;
  std::thread controlThread;
  std::thread launcherThread;
  bool launcherStarted = false;
  weft::Result launcherResult = weft::NOT_CLEARLY_RESULT;
  int64_t etaSeconds = 0;
  float fraction = 0;
  std::string etaText;
  std::string sizeText;
  // Written by the speed reporter's thread, read by the progress reporter's.
  std::atomic<int64_t> bytesPerSecond{0};
  ProgressCallback progressCallback;
  ResultCallback controlFileCallback;
  ResultCallback launcherCallback;
};

}  // namespace kestrune
