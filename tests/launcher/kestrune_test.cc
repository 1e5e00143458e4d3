/*
 * Tests the Kestrune launcher against the fake platform: construction, the launch decision, the
 * download callbacks and teardown. Each test builds fresh temporary folders and settings,
 * constructs a Kestrune over them and drives it through its public calls. It then checks the
 * reported status, the events and repaint counts the fake recorded, and the log written beside the
 * control file. Tests that reach the download phase point at a loopback port that refuses
 * connections, so the control file fails to arrive at once. They call WaitForWorkers before
 * checking, so the worker has finished.
 */
#include "launcher/kestrune.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "launcher/control_file.h"
#include "launcher/fake_platform.h"
#include "launcher/launcher_log.h"
#include "launcher/test_files.h"
#include "launcher/test_folder.h"
#include "launcher/test_settings.h"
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

// Nothing listens on port 1 of the loopback: every request is refused at once.
constexpr char kUnreachableControlFile[] = "http://127.0.0.1:1/launcher/win64/alpha/latest.yml";

// Splits the log at each newline. A last line without a newline is kept, and a trailing newline
// adds no empty line: "a\nb" gives find == npos on the second pass, so substr takes "b" and start
// jumps to the end.
std::vector<std::string> LogLines() {
  const std::string log = ReadFile(LauncherLogPath());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    lines.push_back(log.substr(start, end - start));
    start = end == std::string::npos ? log.size() : end + 1;
  }
  return lines;
}

// regex_match must cover a whole line, so each pattern spells out the level and source prefix and
// whatever trails the text, such as the final space the first construction pattern requires.
bool LogHas(const std::string& pattern) {
  const std::regex re(pattern);
  for (const std::string& line : LogLines()) {
    if (std::regex_match(line, re)) return true;
  }
  return false;
}

TEST(KestruneTest, ConstructionPreparesEverythingAndStartsNothing) {
  TestFolder temp;
  // The stale control file is written before construction so that its absence afterwards shows
  // construction removed it.
  WriteFile(temp.File("latest.yml"), "path: stale.exe\n");
  FakeLauncherPlatform platform(temp.Path());
  TestSettings settings("https://dl.example/launcher/win64/alpha/latest.yml");
  Kestrune launcher(platform, settings.values());

  // A control file left by an earlier run is never read.
  EXPECT_FALSE(FileExists(temp.File("latest.yml")));
  EXPECT_EQ(launcher.Downloader().ControlPath(), temp.File("latest.yml"));
  // The base is the control-file address without its last segment and slash:
  // ".../alpha/latest.yml" gives ".../alpha".
  EXPECT_EQ(launcher.DownloadBaseUrl(), L"https://dl.example/launcher/win64/alpha");
  EXPECT_TRUE(launcher.Settings().filled);
  const LauncherStatus status = launcher.Status();
  EXPECT_EQ(status.errorText, "");
  EXPECT_EQ(status.progressLeftText, "");
  // No events means construction neither hides the window nor starts anything; only the work the
  // decision triggers does that.
  EXPECT_EQ(platform.Events(), Events{});
  EXPECT_EQ(launcher.Downloader().Engine().options().fetch_file_info_retry_times, 3);
  EXPECT_EQ(launcher.Downloader().Engine().options().thread_num, 1);

  // One line per call: level, source, line, text.
  EXPECT_EQ(LauncherLogPath(), temp.File("kestrune.log"));
  EXPECT_TRUE(LogHas("2 Kestrune:[0-9]+ Download Control file = https://dl\\.example/launcher/win64/alpha/latest\\.yml "));
  EXPECT_TRUE(LogHas("2 FileDownloader:[0-9]+ Download control file: https://dl\\.example/launcher/win64/alpha/latest\\.yml"));
  EXPECT_TRUE(LogHas("2 FileDownloader:[0-9]+ Save it: .*latest\\.yml"));
}

// Each construction begins a new log. The previous run's log moves to kestrune.log.1, so after two
// runs each file names only its own run's address.
TEST(KestruneTest, LogKeepsThePreviousRun) {
  TestFolder temp;
  FakeLauncherPlatform platform(temp.Path());
  {
    TestSettings settings("https://first.example/latest.yml");
    Kestrune launcher(platform, settings.values());
  }
  {
    TestSettings settings("https://second.example/latest.yml");
    Kestrune launcher(platform, settings.values());
  }
  const std::string previous = ReadFile(temp.File("kestrune.log.1"));
  const std::string current = ReadFile(temp.File("kestrune.log"));
  EXPECT_NE(previous.find("first.example"), std::string::npos);
  EXPECT_EQ(previous.find("second.example"), std::string::npos);
  EXPECT_NE(current.find("second.example"), std::string::npos);
  EXPECT_EQ(current.find("first.example"), std::string::npos);
}

TEST(KestruneTest, AddressThatIsNotUtf8LeavesTheBaseEmpty) {
  TestFolder temp;
  FakeLauncherPlatform platform(temp.Path());
  // The bytes after "dl.example/" do not form valid UTF-8, and the base comes out empty rather
  // than partly converted.
  TestSettings settings("https://dl.example/\xC3\x28/latest.yml");
  Kestrune launcher(platform, settings.values());
  EXPECT_EQ(launcher.DownloadBaseUrl(), L"");
}

TEST(KestruneTest, ProductCertificateAuthoritiesGoBesideTheControlFile) {
  TestFolder temp;
  FakeLauncherPlatform platform(temp.Path());
  TestSettings settings("https://dl.example/latest.yml");
  // The bundle from the settings is written into the temporary folder under kCaBundleFileName, and
  // that file's path is handed to the download engine.
  settings.SetCaBundle("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  Kestrune launcher(platform, settings.values());
  EXPECT_EQ(ReadFile(temp.File(kCaBundleFileName)), "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(launcher.Downloader().Engine().options().ca_bundle, temp.File(kCaBundleFileName));
}

TEST(KestruneTest, UnusableTemporaryFolderShowsAFailureInsteadOfDownloading) {
  // "C:\" plus 240 characters plus a trailing separator makes a 244-character folder, which is
  // expected to be rejected as kTemporaryFolderTooLong; the empty folder stands for one that could
  // not be found.
  const std::string long_folder = "C:\\" + std::string(240, 'x') + "\\";
  const struct {
    std::string folder;
    const char* failure;
  } cases[] = {{"", kTemporaryFolderNotFound}, {long_folder, kTemporaryFolderTooLong}};
  for (const auto& c : cases) {
    FakeLauncherPlatform platform(c.folder);
    TestSettings settings(kUnreachableControlFile);
    Kestrune launcher(platform, settings.values());
    // Even with an unusable folder the decision runs and the worker is awaited. The empty
    // ControlPath shows no download was prepared, and the repaint shows the failure text reached
    // the window.
    launcher.TakeLaunchDecision();
    launcher.Downloader().WaitForWorkers();
    EXPECT_EQ(launcher.Status().errorText, c.failure);
    EXPECT_EQ(launcher.Downloader().ControlPath(), "");
    EXPECT_GT(platform.Repaints(), 0);
  }
}

// Only a key that fails to open yields "-1". A key without InstallLocation still yields a path,
// with "-1" as its folder, joined to the launcher's file name with the platform separator.
TEST(GetInstalledLauncherPathTest, OnlyAKeyThatDoesNotOpenIsNotInstalled) {
  FakeLauncherPlatform platform("/tmp/");
  EXPECT_EQ(GetInstalledLauncherPath(platform, "Missing"), "-1");
  platform.SetKey("NoValue", std::nullopt);
  EXPECT_EQ(GetInstalledLauncherPath(platform, "NoValue"), std::string("-1") + weft::kPathSeparator + "Corvessa Launcher.exe");
  platform.SetKey("Installed", "/opt/corvessa");
  EXPECT_EQ(GetInstalledLauncherPath(platform, "Installed"),
            std::string("/opt/corvessa") + weft::kPathSeparator + "Corvessa Launcher.exe");
}

// The four registry states a table row can set up before the launcher is built.
enum class Key { kMissing, kWithoutInstallLocation, kFolderWithoutLauncher, kFolderWithLauncher };

TEST(LaunchDecisionTest, Table) {
  const struct {
    const char* name;
    Key key;
    StartResult start;
    bool starts;          // the installed launcher is started
    bool ends;            // ... and the process ends with 0
    bool declined;
    bool control_phase;   // the control-file download ran instead
  } cases[] = {
      {"no uninstall key: the control file is downloaded", Key::kMissing, StartResult::kStarted, false, false, false,
       true},
      {"installed: started elevated, the process ends", Key::kFolderWithLauncher, StartResult::kStarted, true, true,
       false, false},
      {"key without InstallLocation: nothing starts, nothing downloads", Key::kWithoutInstallLocation,
       StartResult::kStarted, false, false, false, false},
      {"folder without the launcher: nothing starts, nothing downloads", Key::kFolderWithoutLauncher,
       StartResult::kStarted, false, false, false, false},
      {"elevation declined", Key::kFolderWithLauncher, StartResult::kDeclined, true, false, true, false},
      {"start failed otherwise", Key::kFolderWithLauncher, StartResult::kFailed, true, false, false, false},
  };
  // Each case gets fresh folders, platform and settings, so no case sees another's files, keys or
  // events.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder temp;
    TestFolder install("kestrune-install");
    const std::string launcher_path = install.File(kInstalledLauncherName);
    FakeLauncherPlatform platform(temp.Path());
    switch (c.key) {
      case Key::kMissing:
        break;
      case Key::kWithoutInstallLocation:
        platform.SetKey(testing::kTestUninstallKey, std::nullopt);
        break;
      case Key::kFolderWithoutLauncher:
        // The stored InstallLocation is the install folder's path less its final character. The
        // launcher joins it to the file name with a separator, so the result must equal
        // launcher_path for the start event to match.
        platform.SetKey(testing::kTestUninstallKey, install.Path().substr(0, install.Path().size() - 1));
        break;
      case Key::kFolderWithLauncher:
        // The launcher file has to exist before a start is attempted. The kFolderWithoutLauncher
        // case, with the same key but no file, starts nothing.
        WriteFile(launcher_path, "MZ");
        platform.SetKey(testing::kTestUninstallKey, install.Path().substr(0, install.Path().size() - 1));
        break;
    }
    platform.SetStartResult(c.start);
    // "--from-bootstrap" is the launcher parameter; it reappears inside the brackets of the start
    // event.
    TestSettings settings(kUnreachableControlFile, "--from-bootstrap");
    Kestrune launcher(platform, settings.values());

    launcher.TakeLaunchDecision();
    launcher.Downloader().WaitForWorkers();

    // A start is always preceded by "hide". "exit 0" follows only when the start returned
    // kStarted; a declined or failed start leaves the process running.
    Events expected;
    if (c.starts) {
      expected = {"hide", "start " + launcher_path + " [--from-bootstrap]"};
      if (c.ends) expected.push_back("exit 0");
    }
    EXPECT_EQ(platform.Events(), expected);
    // Only kDeclined sets this flag. kFailed records the same events but is not flagged, and
    // neither of them goes on to the download phase.
    EXPECT_EQ(launcher.LauncherStartDeclined(), c.declined);
    // An unreachable server: the control file never arrives.
    EXPECT_EQ(launcher.Status().errorText, c.control_phase ? kInvalidConfigFile : "");
  }
}

// Three launchers share one platform, so the repaint count accumulates: one per failure shown,
// three in all.
TEST(KestruneCallbacksTest, FailuresOfEitherPhaseAreShown) {
  TestFolder temp;
  FakeLauncherPlatform platform(temp.Path());
  TestSettings settings(kUnreachableControlFile);
  {
    Kestrune launcher(platform, settings.values());
    launcher.OnControlFileDownloaded(false, "resource unavailable try again");
    EXPECT_EQ(launcher.Status().errorText, "resource unavailable try again");
  }
  {
    Kestrune launcher(platform, settings.values());
    launcher.OnInstallerDownloaded(false, "bad_alloc");
    EXPECT_EQ(launcher.Status().errorText, "bad_alloc");
  }
  {
    // The control file never arrived.
    Kestrune launcher(platform, settings.values());
    // Success with an empty message still fails, because no control file was written to the
    // temporary folder.
    launcher.OnControlFileDownloaded(true, "");
    EXPECT_EQ(launcher.Status().errorText, kInvalidConfigFile);
  }
  EXPECT_EQ(platform.Repaints(), 3);
  EXPECT_EQ(platform.Events(), Events{});
}

TEST(KestruneCallbacksTest, InstallerThatNeverArrivedStartsNothing) {
  TestFolder temp;
  FakeLauncherPlatform platform(temp.Path());
  TestSettings settings(kUnreachableControlFile);
  Kestrune launcher(platform, settings.values());
  // A reported success with no installer file on disk starts nothing and shows no error.
  launcher.OnInstallerDownloaded(true, "");
  EXPECT_EQ(platform.Events(), Events{});
  EXPECT_EQ(launcher.Status().errorText, "");
}

TEST(KestruneCallbacksTest, ProgressIsHandedOverWhole) {
  TestFolder temp;
  FakeLauncherPlatform platform(temp.Path());
  TestSettings settings(kUnreachableControlFile);
  Kestrune launcher(platform, settings.values());
  // The fraction and both texts reach the status unchanged, and the single report causes exactly
  // one repaint.
  launcher.OnProgress(0.5f, "ETA 2 seconds", "20 MB of 40 MB | 10 MB/s");
  const LauncherStatus status = launcher.Status();
  EXPECT_FLOAT_EQ(status.progressFraction, 0.5f);
  EXPECT_EQ(status.progressLeftText, "ETA 2 seconds");
  EXPECT_EQ(status.progressRightText, "20 MB of 40 MB | 10 MB/s");
  EXPECT_EQ(platform.Repaints(), 1);
}

TEST(KestruneTeardownTest, WorkersThatNeverStartedAreSkipped) {
  TestFolder temp;
  FakeLauncherPlatform platform(temp.Path());
  TestSettings settings(kUnreachableControlFile);
  Kestrune launcher(platform, settings.values());
  // No download was ever begun, so there are no workers to stop. The second call repeats the stop
  // request without failing.
  launcher.StopDownloads();
  launcher.StopDownloads();
  EXPECT_TRUE(launcher.Downloader().StopRequested());
}

}  // namespace
}  // namespace kestrune
