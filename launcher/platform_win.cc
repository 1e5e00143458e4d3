/*
 * Carries out the launcher's platform services through wide Windows calls, converting UTF-8 on the
 * way in and back on the way out. Buffers for the temporary folder and registry values start at
 * MAX_PATH + 1 and grow to the size the call reports. ScopedKey and ScopedCom close the registry
 * key and balance COM initialisation on every return path. Window requests read the stored handle
 * atomically and only queue work on it, so any thread may call them.
 */
#include "launcher/platform_win.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <vector>

#include "launcher/address.h"
#include "support/utils.h"

namespace kestrune {
namespace {

class Win32Process : public LauncherProcess {
 public:
  explicit Win32Process(HANDLE handle) : handle_(handle) {}
  ~Win32Process() override {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  void Wait() override {
    if (handle_ != nullptr) WaitForSingleObject(handle_, INFINITE);
  }

 private:
  HANDLE handle_;
};

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  // Hands the address of the held handle to a call that fills it; the destructor then closes
  // whatever was received.
  HKEY* Receive() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// COM for the duration of one shell call: the shell may hand the start to
// extensions that need it.
class ScopedCom {
 public:
  ScopedCom() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ScopedCom() {
    // A thread that already had COM still succeeds and must be balanced; a failure, such as a
    // different apartment mode, must not be.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ScopedCom(const ScopedCom&) = delete;
  ScopedCom& operator=(const ScopedCom&) = delete;

 private:
  HRESULT result_;
};

}  // namespace

std::string Win32LauncherPlatform::GetTemporaryFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    // A length beyond the buffer is the size needed, terminator included.
    if (length < buffer.size()) return weft::WideToUtf8(std::wstring(buffer.data(), length));
    // Example: a 300-character path answers 301 at the first call, the buffer grows to 302, and
    // the retry returns 300.
    buffer.resize(length + 1);
  }
}

RegistryText Win32LauncherPlatform::ReadUserRegistryText(const std::string& key, const std::string& name) {
  RegistryText text;
  // An empty sub-key would open the hive itself, and text that is not UTF-8
  // would name some other key.
  if (!IsValidUtf8(key) || !IsValidUtf8(name)) return text;
  const std::wstring wide_key = weft::Utf8ToWide(key);
  // An empty result covers both an empty key and a conversion that failed.
  if (wide_key.empty()) return text;
  ScopedKey opened;
  RegOpenKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, opened.Receive());
  // Whether the key opened is judged by the handle, not the status.
  if (opened.get() == nullptr) return text;
  text.keyOpened = true;

  const std::wstring wide_name = weft::Utf8ToWide(name);
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegQueryValueExW(opened.get(), wide_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (status == ERROR_MORE_DATA) {
      // ERROR_MORE_DATA leaves the needed byte count in `bytes`; the two extra characters cover an
      // odd byte count and a missing terminator.
      buffer.resize(bytes / sizeof(wchar_t) + 2);
      continue;
    }
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return text;
    // The stored text may or may not carry its terminator.
    size_t length = bytes / sizeof(wchar_t);
    while (length > 0 && buffer[length - 1] == L'\0') --length;
    const std::wstring value(buffer.data(), length);
    const std::string utf8 = weft::WideToUtf8(value);
    // A stored text that will not convert leaves the value absent while keyOpened stays true; an
    // empty stored text gives an empty value.
    if (!value.empty() && utf8.empty()) return text;
    text.value = utf8;
    return text;
  }
}

StartResult Win32LauncherPlatform::StartElevated(const std::string& path, const std::string& parameters,
                                                 std::unique_ptr<LauncherProcess>* process) {
  if (!IsValidUtf8(path) || !IsValidUtf8(parameters)) return StartResult::kFailed;
  const std::wstring wide_path = weft::Utf8ToWide(path);
  const std::wstring wide_parameters = weft::Utf8ToWide(parameters);
  // An empty wide parameter text means a failed conversion only when the UTF-8 text was not empty.
  if (wide_path.empty() || (!parameters.empty() && wide_parameters.empty())) return StartResult::kFailed;

  SHELLEXECUTEINFOW request = {};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_NOCLOSEPROCESS;
  request.hwnd = nullptr;
  request.lpVerb = L"runas";
  request.lpFile = wide_path.c_str();
  request.lpParameters = wide_parameters.c_str();
  request.lpDirectory = nullptr;
  request.nShow = SW_SHOW;
  BOOL started = FALSE;
  DWORD error = ERROR_SUCCESS;
  {
    ScopedCom com;
    started = ShellExecuteExW(&request);
    // Read inside the scope, before CoUninitialize can change the thread's last error.
    if (!started) error = GetLastError();
  }
  if (!started) {
    SetLastError(error);  // as the call left it, past COM's clean-up
    return error == ERROR_CANCELLED ? StartResult::kDeclined : StartResult::kFailed;
  }
  // hProcess is null when the shell gave no process back; Wait on such a Win32Process returns at
  // once.
  if (process != nullptr) {
    *process = std::make_unique<Win32Process>(request.hProcess);
  } else if (request.hProcess != nullptr) {
    // No caller takes the handle, so it is closed here rather than left open.
    CloseHandle(request.hProcess);
  }
  return StartResult::kStarted;
}

// A null window, before SetWindow or after it is cleared, makes each request do nothing.
void Win32LauncherPlatform::RequestRepaint() {
  if (HWND window = window_.load()) InvalidateRect(window, nullptr, FALSE);
}

void Win32LauncherPlatform::RequestHide() {
  if (HWND window = window_.load()) ShowWindowAsync(window, SW_HIDE);
}

void Win32LauncherPlatform::RequestClose() {
  if (HWND window = window_.load()) PostMessageW(window, WM_CLOSE, 0, 0);
}

void Win32LauncherPlatform::EndProcess(int exit_code) { std::exit(exit_code); }

}  // namespace kestrune
