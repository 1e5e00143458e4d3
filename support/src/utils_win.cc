// Windows side of the engine utilities: UTF-8 paths become UTF-16 only at
// the Win32 and C runtime calls.

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <vector>

#include "support/utils.h"

namespace weft {

const char kPathSeparator = '\\';

void WriteDebuggerOutput(const std::string& text) {
  // Text that is not valid UTF-8 converts to an empty string, so an empty message is sent.
  const std::wstring wide = Utf8ToWide(text);
  OutputDebugStringW(wide.c_str());
}

std::wstring Utf8ToWide(const std::string& text) {
  // With -1 as the input length, the count includes the terminator, so an empty input gives 1 and
  // ends as an empty result.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return {};
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer.data(), length) <= 0) return {};
  // Building from the raw buffer stops at the first NUL, dropping the terminator the API wrote.
  return std::wstring(buffer.data());
}

std::string WideToUtf8(const std::wstring& text) {
  // The first call only measures the output size in bytes, terminator included; the second call
  // fills the buffer.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer.data(), length, nullptr, nullptr) <= 0) {
    return {};
  }
  return std::string(buffer.data());
}

std::string GetAbsolutePath(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) return {};
  // The first call returns the buffer size needed, terminator included; the path is resolved
  // against the current directory as text.
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return {};
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
  if (GetFullPathNameW(wide.c_str(), length + 1, buffer.data(), nullptr) == 0) return {};
  return WideToUtf8(buffer.data());
}

FILE* OpenFile(const std::string& path, const std::string& mode) {
  if (path.empty() || mode.empty()) return nullptr;
  const std::wstring wide_path = Utf8ToWide(path);
  // _wfopen takes a wide mode string as well, so the mode is converted along with the path.
  const std::wstring wide_mode = Utf8ToWide(mode);
  if (wide_path.empty() || wide_mode.empty()) return nullptr;
  return _wfopen(wide_path.c_str(), wide_mode.c_str());
}

int SeekFile(FILE* stream, int64_t offset, SeekOrigin origin) {
  if (stream == nullptr) return -1;
  const int whence = origin == SeekOrigin::kStart ? SEEK_SET : origin == SeekOrigin::kCurrent ? SEEK_CUR : SEEK_END;
  // _fseeki64 takes the full 64-bit offset, so positions beyond 2 GiB work.
  return _fseeki64(stream, offset, whence);
}

int64_t TellFile(FILE* stream) {
  if (stream == nullptr) return -1;
  return _ftelli64(stream);
}

bool FileIsReadWritable(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring wide = Utf8ToWide(path);
  // Mode 6 checks for both read and write permission; a path that fails to convert counts as not
  // accessible.
  return !wide.empty() && _waccess(wide.c_str(), 6) == 0;
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring wide = Utf8ToWide(path);
  return !wide.empty() && _wremove(wide.c_str()) == 0;
}

bool RenameFile(const std::string& old_path, const std::string& new_path) {
  const std::wstring from = Utf8ToWide(old_path);
  const std::wstring to = Utf8ToWide(new_path);
  // Empty paths fail here too, because an empty string converts to an empty wide string.
  if (from.empty() || to.empty()) return false;
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != 0;
}

// Reports the Win32 last error code, not the C runtime's errno.
int GetLastErrorCode() { return static_cast<int>(GetLastError()); }

namespace internal {

bool ResizeFileNative(const std::string& path, int64_t size) {
  const std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) return false;
  // OPEN_ALWAYS creates the file when it is missing; sharing read and write lets other handles to
  // it stay open.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = size;
  // Moving the file pointer to size and setting the end of file there grows or truncates the file
  // to exactly size bytes.
  const bool ok = SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
  CloseHandle(file);
  return ok;
}

}  // namespace internal
}  // namespace weft
