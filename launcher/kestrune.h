#pragma once

// The launcher object: the settings block, the control file's place, the
// base address the installer's address is built from, the bootstrap
// downloader with its three callbacks bound here, the decision what to start,
// and what the window shows. The window itself (class, painting, message
// loop) lives in window/ and drives this object through its public
// operations; everything here reaches the platform only through
// LauncherPlatform.

#include <atomic>
#include <mutex>
#include <string>

#include "launcher/file_downloader.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"

namespace kestrune {

// What the status line shows. Workers write it, the painter reads it; each
// read gets one whole, consistent copy.
struct LauncherStatus {
  float progressFraction = 0;
  std::string progressLeftText;   // "ETA ..."; empty until the first report
  std::string progressRightText;  // "... of ... | .../s"
  std::string errorText;          // shown after "ERROR: "; empty until a failure
};

// The registry's answer when the product's uninstall key cannot be opened.
inline constexpr char kNotInstalled[] = "-1";
// The installed product's launcher, in the folder the uninstall entry names.
inline constexpr char kInstalledLauncherName[] = "Corvessa Launcher.exe";
inline constexpr char kInstallLocationValue[] = "InstallLocation";
// The control file's name in the temporary folder.
inline constexpr char kControlFileName[] = "latest.yml";
// Where the product's own certificate authorities are written for the engine.
inline constexpr char kCaBundleFileName[] = "kestrune-ca.pem";

// "-1" when the key under the current user's hive cannot be opened;
// otherwise the key's InstallLocation (or "-1" when it has none) joined with
// the launcher's name. An existing key always gives a path.
std::string GetInstalledLauncherPath(LauncherPlatform& platform, const std::string& key);

class Kestrune {
 public:
  // Fills the settings block from `values`, opens the log in the temporary
  // folder, deletes a stale control file there, configures the downloader
  // and binds its callbacks. Starts no thread and touches no network.
  explicit Kestrune(LauncherPlatform& platform, const LauncherSettings& values = BuiltInSettings());
  // Waits for the workers (stopping them) before anything they use is gone,
  // then ends the log.
  ~Kestrune();
  Kestrune(const Kestrune&) = delete;
  Kestrune& operator=(const Kestrune&) = delete;

  // The last step of window creation: start the installed launcher when the
  // product is installed, otherwise the control-file phase.
  void TakeLaunchDecision();
  // Starts the installed launcher elevated and ends the process with 0; true
  // when it did (on a real platform it then does not return). Nothing is
  // started when the file does not open.
  bool RunLauncher(const std::string& path);

  // The downloader's callbacks.
  void OnProgress(float fraction, const std::string& left_text, const std::string& right_text);
  void OnControlFileDownloaded(bool success, std::string message);
  void OnInstallerDownloaded(bool success, std::string message);

  // Window teardown's part: stop the downloads and wait for both workers.
  void StopDownloads() { downloader.StopAndWaitForWorkers(); }

  LauncherStatus Status() const;
  const LauncherSettings& Settings() const { return settings; }
  // The control file's address without its last segment.
  const std::wstring& DownloadBaseUrl() const { return downloadBaseUrl; }
  FileDownloader& Downloader() { return downloader; }
  // The user declined the elevation prompt for the installed launcher.
  bool LauncherStartDeclined() const { return launcherStartDeclined.load(); }

 private:
  void ShowFailure(const std::string& text);
  bool InstallerMayStart(const std::string& path);

  LauncherPlatform& platform;
  mutable std::mutex statusMutex;
  LauncherStatus status;
  FileDownloader downloader;
  LauncherSettings settings;
  std::wstring downloadBaseUrl;
  // Why the control file has no usable local path; empty when it has one.
  std::string controlPathFailure;
  // Expected SHA-512 of the installer (hex), from the control file. Written
  // on the control-file worker before it starts the installer worker.
  std::string installerSha512;
  std::atomic<bool> launcherStartDeclined{false};
};

}  // namespace kestrune
