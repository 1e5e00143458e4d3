// A program for the Win32 platform tests to start: writes its arguments,
// one per line in UTF-8, to the file its first argument names. With
// "wait <ms>" among them it waits that long first, so that a caller that did
// not wait for it to end would find no file yet.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string ToUtf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"wait") == 0) Sleep(static_cast<DWORD>(std::wcstoul(argv[i + 1], nullptr, 10)));
  }
  std::string text;
  for (int i = 1; i < argc; ++i) text += ToUtf8(argv[i]) + "\n";
  const std::wstring partial = std::wstring(argv[1]) + L".part";
  FILE* file = _wfopen(partial.c_str(), L"wb");
  if (file == nullptr) return 3;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  // The file appears whole or not at all.
  return MoveFileExW(partial.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
