// The launcher's two download phases against nginx, and what it starts
// afterwards, with the platform double standing in for Windows.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/base64.h"
#include "launcher/control_file.h"
#include "launcher/fake_platform.h"
#include "launcher/kestrune.h"
#include "launcher/launcher_log.h"
#include "launcher/test_files.h"
#include "launcher/test_folder.h"
#include "launcher/test_settings.h"
#include "servers/servers.h"
#include "support/hash.h"
#include "support/utils.h"

namespace kestrune {
namespace {

using testing::FakeLauncherPlatform;
using testing::FileExists;
using testing::ReadFile;
using testing::TestFolder;
using testing::TestSettings;
using testing::WriteFile;
using Events = std::vector<std::string>;

// The installer's name as served, with blanks, and the local name LocateInstaller derives from it
// with the CV- prefix.
constexpr char kInstallerName[] = "Corvessa Setup 1.0.exe";
constexpr char kInstallerLocalName[] = "CV-Corvessa Setup 1.0.exe";

const kestrune::testing::TestServers& Servers() { return kestrune::testing::TestServers::Get(); }

// Gives a file's path in the test server's document root.
std::string DocPath(const std::string& name) { return Servers().docroot + "/" + name; }

// The SHA-512 of `bytes` as the control file gives it: base64.
std::string Sha512Base64(const std::string& bytes) {
  TestFolder folder("kestrune-digest");
  WriteFile(folder.File("bytes"), bytes);
  std::string hex;
  EXPECT_EQ(weft::GetFileSha512(folder.File("bytes"), nullptr, &hex), weft::SUCCESSED);
  std::vector<uint8_t> digest;
  // GetFileSha512 gives lowercase hex. Each pair of digits is parsed back into a byte, so a
  // 128-digit digest yields 64 bytes, which are then base64 encoded as the control file expects.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) digest.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return Base64Encode(digest);
}

// Splits the launcher log at line feeds. A final line without a line feed is kept, and a trailing
// line feed adds no empty line.
std::vector<std::string> LogLines() {
  const std::string log = ReadFile(LauncherLogPath());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    lines.push_back(log.substr(start, end - start));
    // When no line feed remains, end is npos and start jumps to the end of the log, which ends the
    // loop.
    start = end == std::string::npos ? log.size() : end + 1;
  }
  return lines;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// Lines of the control-file phase and of the installer phase.
std::pair<std::vector<std::string>, std::vector<std::string>> SplitPhases(const std::vector<std::string>& lines) {
  std::pair<std::vector<std::string>, std::vector<std::string>> phases;
  bool installer = false;
  for (const std::string& line : lines) {
    // Every line from the first one that names the installer download onward belongs to the
    // installer phase, that line included.
    if (line.find("Start Download launcher:") != std::string::npos) installer = true;
    (installer ? phases.second : phases.first).push_back(line);
  }
  return phases;
}

// One bootstrap from window creation to its end: the product is not
// installed, the control file and the installer come from the server, and
// the installer, when started, may register the product.
class Bootstrap {
 public:
  // platform_ is built from temp_.Path(); this works because temp_ is declared before platform_
  // and is therefore constructed first.
  explicit Bootstrap(const std::string& control_file_url, const std::string& installer_local_name = kInstallerLocalName,
                     const std::string& installer_parameters = "")
      : install_("kestrune-install"),
        platform_(temp_.Path()),
        settings_(control_file_url, "", installer_parameters),
        installer_local_name_(installer_local_name) {}

  void SetCaBundle(const std::string& pem) { settings_.SetCaBundle(pem); }
  FakeLauncherPlatform& platform() { return platform_; }
  std::string InstallerPath() const { return temp_.File(installer_local_name_); }
  std::string LauncherPath() const { return install_.File(kInstalledLauncherName); }

  // The installer registers the product when it runs, and the registered
  // launcher's start answers `launcher_start`.
  void InstallerRegisters(StartResult installer_start, bool registers, StartResult launcher_start) {
    // The double calls this for each start: the installer's path gets installer_start, and any
    // other path gets launcher_start. Only an installer that starts and registers writes a small
    // file at the launcher path and sets the uninstall key to the install folder without its final
    // separator.
    platform_.SetOnStart([=, this](const std::string& path) {
      if (path != InstallerPath()) return launcher_start;
      if (installer_start == StartResult::kStarted && registers) {
        WriteFile(LauncherPath(), "MZ");
        platform_.SetKey(testing::kTestUninstallKey, install_.Path().substr(0, install_.Path().size() - 1));
      }
      return installer_start;
    });
  }

  Kestrune& Start() {
    // The Bootstrap owns the launcher, so the returned reference stays valid for as long as the
    // Bootstrap lives.
    launcher_ = std::make_unique<Kestrune>(platform_, settings_.values());
    launcher_->TakeLaunchDecision();
    return *launcher_;
  }

  // Replaces the placeholders INSTALLER and LAUNCHER.
  Events Expand(const Events& events) const {
    Events out;
    for (std::string event : events) {
      for (const auto& [name, value] : {std::pair{std::string("INSTALLER"), InstallerPath()},
                                        std::pair{std::string("LAUNCHER"), LauncherPath()}}) {
        // Only the first occurrence of each placeholder is replaced, which is enough because each
        // event names one path.
        const size_t at = event.find(name);
        if (at != std::string::npos) event.replace(at, name.size(), value);
      }
      out.push_back(event);
    }
    return out;
  }

 private:
  TestFolder temp_;
  TestFolder install_;
  FakeLauncherPlatform platform_;
  TestSettings settings_;
  std::string installer_local_name_;
  std::unique_ptr<Kestrune> launcher_;
};

TEST(DownloadPhasesTest, ManifestAndInstallerOverHttpsThenTheInstalledLauncher) {
  // Above 15 MiB the engine cuts 10 MiB slices: five of them, all at once.
  const int64_t size = 45 * 1024 * 1024;
  const std::string folder = "phases/https/launcher/win64/alpha/";
  kestrune::testing::WriteDocFile(folder + kInstallerName, size);
  const std::string digest = Sha512Base64(ReadFile(DocPath(folder + kInstallerName)));
  const std::string manifest_path = kestrune::testing::WriteDocFile(
      folder + "latest.yml", "version: 1.0.0\r\npath: " + std::string(kInstallerName) + "\r\nsha512: " + digest + "\r\n");

  Bootstrap bootstrap(Servers().https_base + manifest_path);
  // Gives the launcher the test servers' CA file as its bundle, which the HTTPS connection needs
  // to verify the server.
  bootstrap.SetCaBundle(ReadFile(Servers().ca_file));
  bootstrap.InstallerRegisters(StartResult::kStarted, true, StartResult::kStarted);
  Kestrune& launcher = bootstrap.Start();
  // After the workers finish, both phases and the starts they led to have already happened, so the
  // events can be compared.
  launcher.Downloader().WaitForWorkers();

  EXPECT_EQ(launcher.Status().errorText, "");
  EXPECT_EQ(bootstrap.platform().Events(),
            bootstrap.Expand({"hide", "start INSTALLER []", "wait", "hide", "start LAUNCHER []", "exit 0"}));
  EXPECT_EQ(weft::GetFileSize(bootstrap.InstallerPath()), size);
  EXPECT_EQ(launcher.Downloader().LauncherResult(), weft::SUCCESSED);

  // The engine's own lines, in the launcher's log at level 2: one slice for
  // the control file, five at once for the installer, whose name is sent
  // with its blanks encoded.
  const auto [control, installer] = SplitPhases(LogLines());
  // In the control-file phase, every line except the launcher's own comes from FileDownloader at
  // level 2.
  EXPECT_EQ(CountContaining(control, "2 FileDownloader:"), control.size() - CountContaining(control, "2 Kestrune:"));
  EXPECT_EQ(CountContaining(control, "[weft] Thread number: 1."), 1u);
  EXPECT_EQ(CountContaining(control, "start downloading."), 1u);
  EXPECT_EQ(CountContaining(installer, "[weft] Thread number: 5."), 1u);
  std::set<std::string> slices;
  for (const std::string& line : installer) {
    std::smatch match;
    // Collects the distinct slice indices from the engine's start lines; five distinct values with
    // five start lines means each slice started once.
    if (std::regex_search(line, match, std::regex("\\[weft\\] Slice<([0-9]+)> start downloading\\.$"))) {
      slices.insert(match[1]);
    }
  }
  EXPECT_EQ(slices.size(), 5u);
  EXPECT_EQ(CountContaining(installer, "start downloading"), 5u);
  // The installer name appears exactly once, with its blanks encoded as %20.
  EXPECT_EQ(CountContaining(installer, "Corvessa%20Setup%201.0.exe"), 1u);
  EXPECT_EQ(CountContaining(installer, "[weft] All success!"), 1u);
  EXPECT_EQ(CountContaining(installer, "Launch the Launcher Installer: " + bootstrap.InstallerPath()), 1u);
  EXPECT_EQ(CountContaining(installer, "Execute the Launcher: " + bootstrap.LauncherPath()), 1u);
}

TEST(DownloadPhasesTest, UnreachableServerShowsInvalidConfigFile) {
  // Nothing is expected to answer on port 1, so every attempt to fetch the file size fails.
  Bootstrap bootstrap("http://127.0.0.1:1/launcher/win64/alpha/latest.yml");
  Kestrune& launcher = bootstrap.Start();
  launcher.Downloader().WaitForWorkers();
  EXPECT_EQ(launcher.Status().errorText, kInvalidConfigFile);
  // There is no event at all: the window is not even hidden when the control file fails.
  EXPECT_EQ(bootstrap.platform().Events(), Events{});
  const std::vector<std::string> lines = LogLines();
  // Four attempts: one and the three retries the launcher sets.
  EXPECT_EQ(CountContaining(lines, "[weft] Fetching file size failed, retry..."), 4u);
  EXPECT_EQ(CountContaining(lines, "[weft] Fetch file size failed."), 1u);
  EXPECT_EQ(CountContaining(lines, "Start Download launcher:"), 0u);
}

enum class Digest { kNone, kRight, kWrong, kMalformed };
enum class Stale { kNone, kSame, kOther };

TEST(DownloadPhasesTest, WhatTheInstallerCallbackStarts) {
  const struct {
    const char* name;
    Digest digest;
    bool served;       // the server has the installer
    Stale stale;       // an earlier run left a file at the local path
    StartResult installer_start;
    bool registers;    // the installer registers the product
    StartResult launcher_start;
    Events events;
    std::string error;
    bool installer_left;  // a file is at the local path afterwards
  } cases[] = {
      {"verified, installed, launcher started", Digest::kRight, true, Stale::kNone, StartResult::kStarted, true,
       StartResult::kStarted, {"hide", "start INSTALLER [/S]", "wait", "hide", "start LAUNCHER []", "exit 0"}, "",
       true},
      {"digest mismatch: deleted, nothing started", Digest::kWrong, true, Stale::kNone, StartResult::kStarted, true,
       StartResult::kStarted, {}, kInstallerVerificationFailed, false},
      {"no digest, download completed", Digest::kNone, true, Stale::kNone, StartResult::kStarted, true,
       StartResult::kStarted, {"hide", "start INSTALLER [/S]", "wait", "hide", "start LAUNCHER []", "exit 0"}, "",
       true},
      {"no digest, download failed: an earlier run's file is not started", Digest::kNone, false, Stale::kSame,
       StartResult::kStarted, true, StartResult::kStarted, {}, "", true},
      {"an earlier run's file that matches the digest is used", Digest::kRight, false, Stale::kSame,
       StartResult::kStarted, true, StartResult::kStarted,
       {"hide", "start INSTALLER [/S]", "wait", "hide", "start LAUNCHER []", "exit 0"}, "", true},
      {"an earlier run's other file: deleted", Digest::kRight, false, Stale::kOther, StartResult::kStarted, true,
       StartResult::kStarted, {}, kInstallerVerificationFailed, false},
      {"installer elevation declined: nothing more, the window closes", Digest::kRight, true, Stale::kNone,
       StartResult::kDeclined, true, StartResult::kStarted, {"hide", "start INSTALLER [/S]", "close"}, "", true},
      {"installer ended without registering", Digest::kRight, true, Stale::kNone, StartResult::kStarted, false,
       StartResult::kStarted, {"hide", "start INSTALLER [/S]", "wait", "close"}, "", true},
      {"installed launcher declined", Digest::kRight, true, Stale::kNone, StartResult::kStarted, true,
       StartResult::kDeclined, {"hide", "start INSTALLER [/S]", "wait", "hide", "start LAUNCHER []", "close"}, "",
       true},
      {"malformed digest: nothing downloaded", Digest::kMalformed, true, Stale::kNone, StartResult::kStarted, true,
       StartResult::kStarted, {}, kInvalidConfigFile, false},
  };
  // Each case gets its own server folder, so no case's files are served to another case.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "phases/callback-" + std::to_string(index++) + "/";
    const std::string bytes = kestrune::testing::PatternBytes(0, 100000);
    // When the installer is not served, the control file names gone.exe, which the server lacks,
    // so the download fails and only a stale local file can exist.
    const std::string installer_name = c.served ? kInstallerName : "gone.exe";
    if (c.served) kestrune::testing::WriteDocFile(folder + kInstallerName, bytes);
    std::string manifest = "version: 1.0.0\npath: " + installer_name + "\n";
    switch (c.digest) {
      case Digest::kNone:
        break;
      case Digest::kRight:
        manifest += "sha512: " + Sha512Base64(bytes) + "\n";
        break;
      case Digest::kWrong:
        manifest += "sha512: " + Sha512Base64(bytes + "x") + "\n";
        break;
      case Digest::kMalformed:
        // Dropping the first four base64 characters leaves text that is not a 64-byte digest, so
        // the control file is invalid and no download starts.
        manifest += "sha512: " + Sha512Base64(bytes).substr(4) + "\n";
        break;
    }
    const std::string manifest_path = kestrune::testing::WriteDocFile(folder + "latest.yml", manifest);

    // The local name follows the CV- rule, and /S as installer parameters appears only in the
    // installer's start event.
    Bootstrap bootstrap(Servers().http_base + manifest_path, "CV-" + installer_name, "/S");
    // A stale file is written before Start, at the path the download would use.
    if (c.stale == Stale::kSame) WriteFile(bootstrap.InstallerPath(), bytes);
    if (c.stale == Stale::kOther) WriteFile(bootstrap.InstallerPath(), "an older installer");
    bootstrap.InstallerRegisters(c.installer_start, c.registers, c.launcher_start);
    Kestrune& launcher = bootstrap.Start();
    launcher.Downloader().WaitForWorkers();

    const Events expected = bootstrap.Expand(c.events);
    EXPECT_EQ(bootstrap.platform().Events(), expected);
    EXPECT_EQ(launcher.Status().errorText, c.error);
    // After a digest mismatch the file at the local path is deleted; otherwise it stays, even when
    // nothing was started.
    EXPECT_EQ(FileExists(bootstrap.InstallerPath()), c.installer_left);
  }
}

// Closing the window while a download runs: teardown stops the engine and
// does not wait for the rest of the download; nothing is started.
TEST(DownloadPhasesTest, TeardownDuringEitherDownload) {
  const std::string folder = "phases/teardown/";
  // Served at 1 MB/s per connection, so neither download ends by itself
  // before the teardown.
  kestrune::testing::WriteDocFile(folder + "big/latest.yml", 64 * 1024 * 1024);
  kestrune::testing::WriteDocFile(folder + "setup/" + kInstallerName, 64 * 1024 * 1024);
  const std::string manifest_path = kestrune::testing::WriteDocFile(
      folder + "setup/latest.yml", "path: /slow/" + folder + "setup/" + kInstallerName + "\n");
  const struct {
    const char* name;
    std::string control_file_url;
    bool installer_phase;
  } cases[] = {
      {"control file", Servers().http_base + "/slow/" + folder + "big/latest.yml", false},
      {"installer", Servers().http_base + manifest_path, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bootstrap bootstrap(c.control_file_url);
    Kestrune& launcher = bootstrap.Start();
    // Wait until the phase in question is downloading.
    for (int i = 0; i < 3000; ++i) {
      const bool in_phase = !c.installer_phase || launcher.Downloader().InstallerPhaseStarted();
      if (in_phase && launcher.Downloader().IsDownloading()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(launcher.Downloader().IsDownloading());
    // StopDownloads must return with the downloader idle, without waiting for the 64 MiB to
    // arrive.
    launcher.StopDownloads();
    EXPECT_FALSE(launcher.Downloader().IsDownloading());
    EXPECT_EQ(bootstrap.platform().Events(), Events{});
    // No file is left at the installer's local path after the stop, in either phase.
    EXPECT_FALSE(FileExists(bootstrap.InstallerPath()));
  }
}

}  // namespace
}  // namespace kestrune
