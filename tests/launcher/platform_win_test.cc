// The Win32 platform services on a real (Wine) system: temporary folder,
// registry, elevated start and wait, and window requests that never wait for
// the window's thread. Names outside the ANSI code page throughout.

#include "launcher/platform_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "launcher/kestrune.h"
#include "launcher/test_files.h"
#include "launcher/test_folder.h"
#include "launcher/test_settings.h"
#include "support/utils.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::FromUtf8;
using testing::ReadFile;
using testing::TestFolder;
using testing::ToUtf8;

// "Временная 临时" and friends, spelled in UTF-8.
constexpr char kCyrillic[] = "\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xBD\xD0\xB0\xD1\x8F";
// Joined with kCyrillic to make folder, key and file names that exercise the UTF-8 to wide
// conversions.
constexpr char kChinese[] = "\xE4\xB8\xB4\xE6\x97\xB6";

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  // 32768 characters is the largest value an environment variable can hold. A return of 0 (unset
  // or empty) or one at or above the buffer size (did not fit) keeps no old value, so the
  // destructor then deletes the variable.
  ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[32768];
    const DWORD length = GetEnvironmentVariableW(name, old, 32768);
    had_ = length > 0 && length < 32768;
    if (had_) old_.assign(old, length);
    SetEnvironmentVariableW(name, value.c_str());
  }
  // Passing nullptr to SetEnvironmentVariableW removes the variable, putting back a variable that
  // was absent before.
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const wchar_t* name_;
  bool had_ = false;
  std::wstring old_;
};

TEST(Win32PlatformTest, TemporaryFolderWithANameOutsideTheAnsiCodePage) {
  TestFolder base;
  const fs::path temp = base.path() / FromUtf8(std::string(kCyrillic) + " " + kChinese);
  fs::create_directories(temp);
  // Both TMP and TEMP point at the new folder, so the platform lands there whichever variable it
  // consults.
  ScopedEnvironment tmp(L"TMP", temp.wstring());
  ScopedEnvironment temp_variable(L"TEMP", temp.wstring());

  Win32LauncherPlatform platform;
  const std::string folder = platform.GetTemporaryFolder();
  // The platform returns the folder in UTF-8 with a trailing backslash, so file names can simply
  // be appended.
  EXPECT_EQ(folder, ToUtf8(temp) + "\\");

  // The launcher works there: its log, the control file's place and a stale
  // control file's removal all go through the UTF-8 path.
  testing::WriteFile(folder + "latest.yml", "path: stale.exe\n");
  {
    testing::TestSettings settings("https://dl.example/launcher/win64/alpha/latest.yml");
    Kestrune launcher(platform, settings.values());
    // Construction must have placed the control file, created the log and deleted the stale file,
    // all under the non-ANSI folder name.
    EXPECT_EQ(launcher.Downloader().ControlPath(), folder + "latest.yml");
    EXPECT_TRUE(fs::exists(temp / L"kestrune.log"));
    EXPECT_FALSE(fs::exists(temp / L"latest.yml"));
  }
}

// A registry key of the test's own under the current user's hive, removed
// afterwards.
class ScopedTestKey {
 public:
  // The process id in the path keeps concurrent test runs from sharing keys.
  explicit ScopedTestKey(const std::wstring& name)
      : path_(L"Software\\KestruneTest\\" + std::to_wstring(GetCurrentProcessId()) + L"\\" + name) {}
  ~ScopedTestKey() {
    // The whole per-process subtree is deleted, not only this key. The first ScopedTestKey
    // destroyed removes all of them, and a later deletion's failure is ignored.
    RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\KestruneTest\\" + std::to_wstring(GetCurrentProcessId())).c_str());
  }
  void Create() {
    HKEY key = nullptr;
    // ASSERT inside a void helper only returns from the helper; the calling test keeps running
    // with the failure recorded.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void SetText(const wchar_t* name, const std::wstring& text, bool with_terminator = true) {
    // The byte count includes the terminator only when asked: a 4-character text is 10 bytes with
    // it and 8 without.
    Set(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + (with_terminator ? 1 : 0)) * sizeof(wchar_t)));
  }
  std::string Utf8Path() const { return weft::WideToUtf8(path_); }

 private:
  std::wstring path_;
};

TEST(Win32PlatformTest, RegistryText) {
  Win32LauncherPlatform platform;
  const std::wstring folder = weft::Utf8ToWide(std::string("C:\\") + kCyrillic + "\\" + kChinese);

  ScopedTestKey missing(L"Missing");
  // A key that was never created and an empty key path both report keyOpened false.
  EXPECT_FALSE(platform.ReadUserRegistryText(missing.Utf8Path(), "InstallLocation").keyOpened);
  EXPECT_FALSE(platform.ReadUserRegistryText("", "InstallLocation").keyOpened);

  ScopedTestKey key(weft::Utf8ToWide(std::string("Uninstall ") + kCyrillic));
  key.Create();
  RegistryText text = platform.ReadUserRegistryText(key.Utf8Path(), "InstallLocation");
  EXPECT_TRUE(text.keyOpened);
  // A created key without the value opens but carries no text.
  EXPECT_FALSE(text.value.has_value());

  key.SetText(L"InstallLocation", folder);
  text = platform.ReadUserRegistryText(key.Utf8Path(), "InstallLocation");
  EXPECT_TRUE(text.keyOpened);
  EXPECT_EQ(text.value, weft::WideToUtf8(folder));
  EXPECT_EQ(GetInstalledLauncherPath(platform, key.Utf8Path()), weft::WideToUtf8(folder) + "\\Corvessa Launcher.exe");

  // Stored without its terminator, or longer than a classic path: read whole.
  key.SetText(L"InstallLocation", folder, false);
  // 600 characters is well beyond MAX_PATH (260), so the value must be read at its stored length,
  // not into a fixed path buffer.
  EXPECT_EQ(platform.ReadUserRegistryText(key.Utf8Path(), "InstallLocation").value, weft::WideToUtf8(folder));
  const std::wstring long_folder = L"C:\\" + std::wstring(600, L'x');
  key.SetText(L"InstallLocation", long_folder);
  EXPECT_EQ(platform.ReadUserRegistryText(key.Utf8Path(), "InstallLocation").value, weft::WideToUtf8(long_folder));

  const std::wstring expandable = L"%LOCALAPPDATA%\\Corvessa";
  // REG_EXPAND_SZ text comes back unexpanded, with %LOCALAPPDATA% still in it.
  key.Set(L"InstallLocation", REG_EXPAND_SZ, expandable.c_str(), static_cast<DWORD>((expandable.size() + 1) * 2));
  EXPECT_EQ(platform.ReadUserRegistryText(key.Utf8Path(), "InstallLocation").value, weft::WideToUtf8(expandable));

  const DWORD number = 7;
  // A value of a non-text type leaves the key opened with no value.
  key.Set(L"InstallLocation", REG_DWORD, &number, sizeof number);
  text = platform.ReadUserRegistryText(key.Utf8Path(), "InstallLocation");
  EXPECT_TRUE(text.keyOpened);
  EXPECT_FALSE(text.value.has_value());
}

// Returns the folder of the running test program; launcher_child.exe is expected to be built
// beside it.
std::wstring ThisProgramsFolder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return fs::path(std::wstring(path, length)).parent_path().wstring();
}

TEST(Win32PlatformTest, ElevatedStartAndWaitOutsideTheAnsiCodePage) {
  TestFolder base;
  const fs::path folder = base.path() / FromUtf8(std::string("Corvessa ") + kCyrillic + " " + kChinese);
  fs::create_directories(folder);
  const fs::path program = folder / FromUtf8(std::string("Setup ") + kChinese + ".exe");
  // The child is copied under a non-ANSI name inside a non-ANSI folder, so both the program path
  // and its arguments must survive the start.
  fs::copy_file(fs::path(ThisProgramsFolder()) / L"launcher_child.exe", program);
  const std::string out = ToUtf8(folder / L"arguments.txt");

  Win32LauncherPlatform platform;
  std::unique_ptr<LauncherProcess> process;
  const StartResult result =
      platform.StartElevated(ToUtf8(program), "\"" + out + "\" wait 500 " + kCyrillic, &process);
  ASSERT_EQ(result, StartResult::kStarted);
  ASSERT_NE(process, nullptr);
  process->Wait();
  // The child writes its file only after its pause: it is there because the
  // wait lasted until the program had ended.
  EXPECT_EQ(ReadFile(out), out + "\nwait\n500\n" + kCyrillic + "\n");
}

// WM_CLOSE only sets the window's user data to 1, so the test can see the close request without
// the window being destroyed.
LRESULT CALLBACK RecordingWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 1);
    return 0;  // recorded, not destroyed
  }
  return DefWindowProcW(window, message, w, l);
}

TEST(Win32PlatformTest, WindowRequestsFromAWorkerNeverWaitForTheWindowThread) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = RecordingWindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KestrunePlatformTest";
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, L"KestrunePlatformTest", L"test", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) GTEST_SKIP() << "no window station to create a window in";
  ShowWindow(window, SW_SHOW);

  Win32LauncherPlatform platform;
  platform.SetWindow(window);
  // This thread, the window's, does not pump messages while the worker
  // makes its requests, as at teardown when it waits for the workers.
  auto worker = std::async(std::launch::async, [&] {
    platform.RequestRepaint();
    platform.RequestHide();
    platform.RequestClose();
  });
  // The worker gets up to 60 seconds; it returns long before that unless a request blocks on this
  // thread, which pumps no messages meanwhile.
  const bool returned = worker.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a request waited for the window thread";

  MSG message;
  // Pumps this thread's messages for at most 200 rounds of 10 ms, about two seconds, until the
  // window is hidden and the close flag is set, so whatever the requests queued is handled.
  for (int i = 0; i < 200 && (IsWindowVisible(window) || GetWindowLongPtrW(window, GWLP_USERDATA) == 0); ++i) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Waits for the worker before the checks, in case the timed wait above gave up.
  worker.wait();
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 1);

  // Without a window the requests do nothing.
  platform.SetWindow(nullptr);
  // With the window cleared, these calls must return without touching the window that is destroyed
  // next.
  platform.RequestRepaint();
  platform.RequestHide();
  platform.RequestClose();
  DestroyWindow(window);
}

}  // namespace
}  // namespace kestrune
