#include "launcher/file_downloader.h"

#include <exception>
#include <utility>

#include "launcher/address.h"
#include "launcher/launcher_log.h"
#include "launcher/progress_text.h"
#include "support/utils.h"

namespace kestrune {
namespace {

constexpr char kLogSource[] = "FileDownloader";
constexpr int32_t kFileInfoRetryTimes = 3;
constexpr int32_t kInstallerThreadNum = 5;
constexpr char kUnknownException[] = "unknown exception";

// Joins `thread` outside the lock, so that the worker can still take the
// lock (to store the installer worker) while it is being waited for.
void TakeAndJoin(std::mutex& mutex, std::thread& thread) {
  std::thread taken;
  {
    std::lock_guard lock(mutex);
    taken = std::move(thread);
  }
  if (taken.joinable()) taken.join();
}

}  // namespace

FileDownloader::FileDownloader() : engine(std::make_unique<weft::Engine>()) {
  weft::Engine::GlobalInit();
  engine->SetFetchFileInfoRetryTimes(kFileInfoRetryTimes);
  engine->SetVerboseOutput([](const std::string& line) { KESTRUNE_LOG(2, "%s\n", line.c_str()); });
  engine->SetUserStopEvent(&stopEvent);
  // Closing the window stops a running slice; its bytes are kept, so that
  // the next run resumes instead of starting over. A failed slice's bytes
  // are not trusted.
  engine->SetUncompletedSliceSavePolicy(weft::KEEP_UNLESS_FAILED);
}

FileDownloader::~FileDownloader() {
  // Workers still running here would go on using this object, so they are
  // stopped and waited for rather than abandoned.
  StopAndWaitForWorkers();
  // The engine keeps transfer handles of its last run; they must be released
  // before the transfer library's global state is (the TLS layer's above
  // all).
  engine.reset();
  weft::Engine::GlobalUnInit();
}

void FileDownloader::SetControlFile(const std::string& url, const std::string& path) {
  controlUrl = url;
  controlPath = path;
  weft::RemoveFile(path);  // a missing file is the usual case
  KESTRUNE_LOG(2, "Download control file: %s\n", url.c_str());
  KESTRUNE_LOG(2, "Save it: %s\n", path.c_str());
}

void FileDownloader::SetCaBundle(const std::string& path) { engine->SetCaBundle(path); }

void FileDownloader::BindCallbacks(ProgressCallback progress, ResultCallback control_file,
                                   ResultCallback launcher) {
  progressCallback = std::move(progress);
  controlFileCallback = std::move(control_file);
  launcherCallback = std::move(launcher);
}

void FileDownloader::StartDownloadControlFile() {
  std::lock_guard lock(threadMutex);
  controlThread = std::thread(&FileDownloader::DownloadThreadCallback, this);
}

void FileDownloader::StartDownloadLauncher(const std::string& url, const std::string& path) {
  KESTRUNE_LOG(2, "Start Download launcher: %s\n", url.c_str());
  KESTRUNE_LOG(2, "Save launcher in: %s\n", path.c_str());
  std::lock_guard lock(threadMutex);
  // Teardown sets the flag before it looks at the installer worker under this
  // lock, so a worker started here is always one that teardown waits for.
  if (stopRequested.load()) {
    KESTRUNE_LOG(2, "Stop requested, the installer is not downloaded\n");
    return;
  }
  launcherUrl = url;
  launcherPath = path;
  launcherThread = std::thread(&FileDownloader::DownloadLauncherThreadCallback, this);
  launcherStarted = true;
}

bool FileDownloader::InstallerPhaseStarted() const {
  std::lock_guard lock(threadMutex);
  return launcherStarted;
}

void FileDownloader::StopAndWaitForWorkers() {
  stopRequested.store(true);
  // A run that starts before the look below but has not yet begun reads as
  // not downloading, and Stop would not reach it; the stop event does.
  stopEvent.Set();
  {
    std::lock_guard lock(engineMutex);
    if (engine != nullptr && engine->IsDownloading()) engine->Stop();
  }
  TakeAndJoin(threadMutex, launcherThread);
  TakeAndJoin(threadMutex, controlThread);
}

void FileDownloader::WaitForWorkers() {
  // The installer worker is started only by the control-file worker, so once
  // that one has ended the installer worker is known.
  TakeAndJoin(threadMutex, controlThread);
  TakeAndJoin(threadMutex, launcherThread);
}

bool FileDownloader::IsDownloading() const {
  std::lock_guard lock(engineMutex);
  return engine->IsDownloading();
}

void FileDownloader::DownloadThreadCallback(FileDownloader* self) {
  // Everything on the worker is caught: an exception that left the thread
  // would end the whole program.
  try {
    std::shared_future<weft::Result> run;
    {
      std::lock_guard lock(self->engineMutex);
      // No progress is shown for the control file, so no reporters either.
      if (!self->stopRequested.load()) run = self->engine->Start(self->controlUrl, self->controlPath);
    }
    if (run.valid()) run.wait();
    self->NotifyControlFileResult(true, {});
  } catch (const std::exception& e) {
    KESTRUNE_LOG(5, "Error exception:%s\n", e.what());
    self->NotifyControlFileResult(false, e.what());
  } catch (...) {
    KESTRUNE_LOG(5, "Error exception:%s\n", kUnknownException);
    self->NotifyControlFileResult(false, kUnknownException);
  }
}

void FileDownloader::DownloadLauncherThreadCallback(FileDownloader* self) {
  try {
    const std::string url = EncodeWhiteSpace(self->launcherUrl);
    std::shared_future<weft::Result> run;
    {
      std::lock_guard lock(self->engineMutex);
      if (!self->stopRequested.load()) {
        self->engine->SetThreadNum(kInstallerThreadNum);
        run = self->engine->Start(
            url, self->launcherPath, {},
            [self](int64_t total, int64_t downloaded) { self->ReportProgress(total, downloaded); },
            [self](int64_t bytes_per_second) { self->ReportSpeed(bytes_per_second); });
      }
    }
    self->launcherResult = run.valid() ? run.get() : weft::CANCELED;
    self->NotifyLauncherResult(true, {});
  } catch (const std::exception& e) {
    KESTRUNE_LOG(5, "Error exception:%s\n", e.what());
    self->NotifyLauncherResult(false, e.what());
  } catch (...) {
    KESTRUNE_LOG(5, "Error exception:%s\n", kUnknownException);
    self->NotifyLauncherResult(false, kUnknownException);
  }
}

void FileDownloader::NotifyControlFileResult(bool success, std::string message) {
  if (!success) {
    // The failure call is the last thing this worker does; nothing may
    // escape it.
    try {
      if (controlFileCallback) controlFileCallback(false, std::move(message));
    } catch (const std::exception& e) {
      KESTRUNE_LOG(5, "Error exception:%s\n", e.what());
    } catch (...) {
      KESTRUNE_LOG(5, "Error exception:%s\n", kUnknownException);
    }
    return;
  }
  if (controlFileCallback) controlFileCallback(true, std::move(message));
}

void FileDownloader::NotifyLauncherResult(bool success, std::string message) {
  if (!success) {
    try {
      if (launcherCallback) launcherCallback(false, std::move(message));
    } catch (const std::exception& e) {
      KESTRUNE_LOG(5, "Error exception:%s\n", e.what());
    } catch (...) {
      KESTRUNE_LOG(5, "Error exception:%s\n", kUnknownException);
    }
    return;
  }
  if (launcherCallback) launcherCallback(true, std::move(message));
}

void FileDownloader::ReportSpeed(int64_t bytes_per_second) { bytesPerSecond.store(bytes_per_second); }

void FileDownloader::ReportProgress(int64_t total, int64_t downloaded) {
  totalBytes = total;
  downloadedBytes = downloaded;
  // One reading of the speed serves the estimate and the text alike.
  const int64_t speed = bytesPerSecond.load();
  // Without a speed the estimate keeps its last value (0 before the first).
  if (speed > 0) etaSeconds = SecondsLeft(totalBytes, downloadedBytes, speed);
  UpdateProgress(speed);
}

void FileDownloader::UpdateProgress(int64_t speed) {
  fraction = ProgressFraction(totalBytes, downloadedBytes);
  etaText = "ETA " + FormatTimeLeft(etaSeconds);
  sizeText = FormatSize(downloadedBytes) + " of " + FormatSize(totalBytes) + " | " + FormatSize(speed) + "/s";
  if (progressCallback) progressCallback(fraction, etaText, sizeText);
}

}  // namespace kestrune
