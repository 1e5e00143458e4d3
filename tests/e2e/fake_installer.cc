// A stand-in for the product's installer in the end-to-end runs and the
// demo, and for the launcher it installs: one small program with two roles,
// told apart by its own file name.
//
// Started under any other name it is the installer: it copies itself into
// %LOCALAPPDATA%\CorvessaDemo as "Corvessa Launcher.exe" and registers that
// folder as the product's InstallLocation under the current user's uninstall
// key. Started as "Corvessa Launcher.exe" it is the installed launcher.
// Either way it appends one line, "installer <path>" or "launcher <path>",
// to %LOCALAPPDATA%\CorvessaDemo-record.txt, so a run can tell what was
// started, in which order.
#include <windows.h>

#include <string>
#include <vector>

#include "fake_installer_config.h"

namespace {

constexpr wchar_t kLauncherName[] = L"Corvessa Launcher.exe";
constexpr wchar_t kInstallFolderName[] = L"CorvessaDemo";
constexpr wchar_t kRecordName[] = L"CorvessaDemo-record.txt";

std::wstring ModulePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring FileName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring LocalAppData() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring(L"C:\\");
}

bool Record(const std::wstring& line) {
  const std::wstring path = LocalAppData() + L"\\" + kRecordName;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::wstring text = line + L"\n";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
  DWORD written = 0;
  const BOOL ok = WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == utf8.size();
}

int Install(const std::wstring& self) {
  const std::wstring folder = LocalAppData() + L"\\" + kInstallFolderName;
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring launcher = folder + L"\\" + kLauncherName;
  if (!CopyFileW(self.c_str(), launcher.c_str(), FALSE)) return 2;

  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, KESTRUNE_E2E_UNINSTALL_KEY, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return 3;
  }
  const auto set = [key](const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  };
  const bool registered = set(L"InstallLocation", folder) && set(L"DisplayName", L"Corvessa Launcher (demo)");
  RegCloseKey(key);
  if (!registered) return 4;
  return Record(L"installer " + self) ? 0 : 5;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring self = ModulePath();
  if (self.empty()) return 1;
  if (lstrcmpiW(FileName(self).c_str(), kLauncherName) == 0) return Record(L"launcher " + self) ? 0 : 5;
  return Install(self);
}
