#include "launcher/kestrune.h"

#include <cstdio>
#include <utility>

#include "launcher/address.h"
#include "launcher/control_file.h"
#include "launcher/launcher_log.h"
#include "support/hash.h"
#include "support/utils.h"

namespace kestrune {
namespace {

constexpr char kLogSource[] = "Kestrune";

bool CanOpen(const std::string& path) {
  FILE* file = weft::OpenFile(path, "rb");
  if (file == nullptr) return false;
  weft::CloseFile(file);
  return true;
}

// The whole file, or nothing when it cannot be opened.
std::string ReadFileContents(const std::string& path) {
  std::string contents;
  FILE* file = weft::OpenFile(path, "rb");
  if (file == nullptr) return contents;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, count);
  weft::CloseFile(file);
  return contents;
}

bool WriteFileContents(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = weft::OpenFile(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  const bool flushed = std::fflush(file) == 0;
  weft::CloseFile(file);
  return written && flushed;
}

const char* Describe(StartResult result) {
  switch (result) {
    case StartResult::kStarted:
      return "started";
    case StartResult::kDeclined:
      return "declined";
    case StartResult::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

std::string GetInstalledLauncherPath(LauncherPlatform& platform, const std::string& key) {
  const RegistryText text = platform.ReadUserRegistryText(key, kInstallLocationValue);
  if (!text.keyOpened) return kNotInstalled;
  // A key without the value still gives a path (one that will not open).
  return text.value.value_or(kNotInstalled) + weft::kPathSeparator + kInstalledLauncherName;
}

Kestrune::Kestrune(LauncherPlatform& platform, const LauncherSettings& values) : platform(platform) {
  FillSettings(settings, values);
  const std::string url = SettingsText(settings.controlFileUrl, settings.controlFileUrlLength);

  const std::string folder = platform.GetTemporaryFolder();
  OpenLauncherLog(folder);
  KESTRUNE_LOG(2, "Download Control file = %s \n", url.c_str());
  if (folder.empty()) {
    controlPathFailure = kTemporaryFolderNotFound;
  } else if (const std::string path = folder + kControlFileName; !LocalPathFits(path)) {
    controlPathFailure = kTemporaryFolderTooLong;
  } else {
    downloader.SetControlFile(url, path);
  }
  if (!controlPathFailure.empty()) KESTRUNE_LOG(2, "No control file path: %s\n", controlPathFailure.c_str());

  if (settings.caBundleSize > 0 && !folder.empty()) {
    const std::string ca_path = folder + kCaBundleFileName;
    if (WriteFileContents(ca_path, settings.caBundle, settings.caBundleSize)) {
      downloader.SetCaBundle(ca_path);
    } else {
      KESTRUNE_LOG(2, "Cannot write the certificate authorities to %s\n", ca_path.c_str());
    }
  }

  // Text that is not valid UTF-8 leaves the base empty; the control file is
  // still fetched from the address as it stands.
  downloadBaseUrl = IsValidUtf8(url) ? ParentOfAddress(weft::Utf8ToWide(url)) : std::wstring();

  downloader.BindCallbacks(
      [this](float fraction, std::string left, std::string right) { OnProgress(fraction, left, right); },
      [this](bool success, std::string message) { OnControlFileDownloaded(success, std::move(message)); },
      [this](bool success, std::string message) { OnInstallerDownloaded(success, std::move(message)); });
}

Kestrune::~Kestrune() {
  // The workers call back into this object; they must be gone before the
  // members they read are.
  downloader.StopAndWaitForWorkers();
  CloseLauncherLog();
}

void Kestrune::TakeLaunchDecision() {
  const std::string path =
      GetInstalledLauncherPath(platform, SettingsText(settings.uninstallKeyPath, settings.uninstallKeyPathLength));
  if (path != kNotInstalled) {
    RunLauncher(path);
    return;
  }
  if (!controlPathFailure.empty()) {
    ShowFailure(controlPathFailure);
    return;
  }
  downloader.StartDownloadControlFile();
}

bool Kestrune::RunLauncher(const std::string& path) {
  if (!CanOpen(path)) return false;
  const std::string parameters = SettingsText(settings.launcherParameters, settings.launcherParametersLength);
  KESTRUNE_LOG(2, "Execute the Launcher: %s\n", path.c_str());
  KESTRUNE_LOG(2, "With Parameter: %s\n", parameters.c_str());
  platform.RequestHide();
  std::unique_ptr<LauncherProcess> process;
  const StartResult result = platform.StartElevated(path, parameters, &process);
  if (result == StartResult::kStarted) {
    platform.EndProcess(0);
    return true;
  }
  if (result == StartResult::kDeclined) launcherStartDeclined.store(true);
  KESTRUNE_LOG(2, "The Launcher was not started: %s\n", Describe(result));
  return false;
}

void Kestrune::OnProgress(float fraction, const std::string& left_text, const std::string& right_text) {
  {
    std::lock_guard lock(statusMutex);
    status.progressFraction = fraction;
    status.progressLeftText = left_text;
    status.progressRightText = right_text;
  }
  platform.RequestRepaint();
}

void Kestrune::OnControlFileDownloaded(bool success, std::string message) {
  if (!success) {
    ShowFailure(message);
    return;
  }
  const InstallerLocation location = LocateInstaller(
      ReadFileContents(downloader.ControlPath()), weft::WideToUtf8(downloadBaseUrl), platform.GetTemporaryFolder());
  if (!location.failure.empty()) {
    ShowFailure(location.failure);
    return;
  }
  installerSha512 = location.sha512Hex;
  downloader.StartDownloadLauncher(location.url, location.localPath);
}

void Kestrune::OnInstallerDownloaded(bool success, std::string message) {
  if (!success) {
    ShowFailure(message);
    return;
  }
  const std::string& path = downloader.LauncherPath();
  KESTRUNE_LOG(2, "Launch the Launcher Installer: %s\n", path.c_str());
  if (!InstallerMayStart(path)) return;

  platform.RequestHide();
  std::unique_ptr<LauncherProcess> process;
  const StartResult result = platform.StartElevated(
      path, SettingsText(settings.installerParameters, settings.installerParametersLength), &process);
  if (result == StartResult::kStarted && process != nullptr) process->Wait();
  process.reset();
  if (result != StartResult::kStarted) KESTRUNE_LOG(2, "The installer was not started: %s\n", Describe(result));

  const std::string installed =
      GetInstalledLauncherPath(platform, SettingsText(settings.uninstallKeyPath, settings.uninstallKeyPathLength));
  if (installed != kNotInstalled && RunLauncher(installed)) return;
  // Nothing more will happen: the product is not installed (the installer was
  // declined, cancelled or failed) or its launcher did not start. The window
  // is hidden, so rather than linger unseen the program ends the way closing
  // the window ends it.
  KESTRUNE_LOG(2, "Nothing more to start, closing\n");
  platform.RequestClose();
}

LauncherStatus Kestrune::Status() const {
  std::lock_guard lock(statusMutex);
  return status;
}

void Kestrune::ShowFailure(const std::string& text) {
  KESTRUNE_LOG(2, "ERROR: %s\n", text.c_str());
  {
    std::lock_guard lock(statusMutex);
    status.errorText = text;
  }
  platform.RequestRepaint();
}

// Downloaded code is not run unchecked: against the control file's digest
// when it gives one (an earlier run's file that matches may be used), and
// otherwise only when this run's download completed.
bool Kestrune::InstallerMayStart(const std::string& path) {
  if (downloader.StopRequested()) {
    // The user closed the window: starting an installer now would answer a
    // "no" with an elevation prompt.
    KESTRUNE_LOG(2, "Stop requested, the installer is not started\n");
    return false;
  }
  if (!CanOpen(path)) return false;
  if (!installerSha512.empty()) {
    // Closing the window interrupts the digest of a large installer.
    weft::Options stoppable;
    stoppable.internal_stop_event.Unset();
    stoppable.user_stop_event = &downloader.StopEvent();
    std::string actual;
    const weft::Result hashed = weft::GetFileSha512(path, &stoppable, &actual);
    if (hashed == weft::SUCCESSED && actual == installerSha512) return !downloader.StopRequested();
    if (hashed == weft::CANCELED) return false;
    KESTRUNE_LOG(2, "SHA-512 of %s is %s, expected %s\n", path.c_str(),
                 hashed == weft::SUCCESSED ? actual.c_str() : weft::GetResultString(hashed), installerSha512.c_str());
    weft::RemoveFile(path);
    ShowFailure(kInstallerVerificationFailed);
    return false;
  }
  if (downloader.LauncherResult() != weft::SUCCESSED) {
    KESTRUNE_LOG(2, "The installer download ended with %s and the control file gives no SHA-512; not started\n",
                 weft::GetResultString(downloader.LauncherResult()));
    return false;
  }
  return true;
}

}  // namespace kestrune
