/*
 * Formats verbose messages, compares names without regard to ASCII case, splits and joins paths on
 * the platform separator, and sizes or pre-creates files. Its file and path helpers go through the
 * platform functions (OpenFile, SeekFile, TellFile, GetAbsolutePath, ResizeFileNative), so the
 * same logic serves POSIX and Windows.
 */
#include "support/utils.h"

#include <cstdarg>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

namespace weft {
namespace {

constexpr size_t kLogBufferStep = 1024;
// Characters refused in the last path component; the separators are listed too, so on POSIX a name
// containing '\' is rejected.
constexpr char kForbiddenNameChars[] = "\"*/:<>?\\|";

}  // namespace

void OutputVerbose(VerboseFunctor functor, const char* format, ...) {
  if (format == nullptr) return;

  std::string text;
  // Grows the buffer 1024 bytes per try until the text fits; for example, a 1500-character message
  // fails at 1024 and fits at 2048.
  for (size_t size = kLogBufferStep;; size += kLogBufferStep) {
    // vsnprintf reports its length as an int, so a buffer whose usable size exceeds INT32_MAX is
    // not tried and nothing is logged.
    if (size - 1 > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]());
    if (!buffer) return;
    va_list args;
    // The argument list is restarted on every try because vsnprintf consumes it.
    va_start(args, format);
    const int written = std::vsnprintf(buffer.get(), size, format, args);
    va_end(args);
    if (written < 0) {
      // An encoding error does not get better with a larger buffer.
      return;
    }
    // written excludes the terminator; when it is at most size - 1, the whole text is in the
    // buffer.
    if (static_cast<size_t>(written) <= size - 1) {
      text.assign(buffer.get(), static_cast<size_t>(written));
      break;
    }
  }

  WriteDebuggerOutput(text);
  if (functor) functor(text);
}

bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string AppendFileName(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // Adds no second separator when dir already ends with one: "a/" and "x" give "a/x".
  if (dir.back() == kPathSeparator) return dir + name;
  return dir + kPathSeparator + name;
}

std::string GetDirectory(const std::string& path) {
  const size_t pos = path.rfind(kPathSeparator);
  // A path without a separator has no directory part; "/x" gives an empty string because the
  // separator is at position 0.
  if (pos == std::string::npos) return {};
  return path.substr(0, pos);
}

std::string GetFileName(const std::string& path) {
  const size_t pos = path.rfind(kPathSeparator);
  if (pos == std::string::npos) return path;
  return path.substr(pos + 1);
}

bool NormalizeTargetPath(const std::string& path, std::string& out) {
  std::string copy = path;
  // On Windows, forward slashes are turned into backslashes first so GetFileName finds the last
  // component whichever separator was used.
  if (kPathSeparator == '\\') {
    for (char& c : copy) {
      if (c == '/') c = '\\';
    }
  }
  const std::string name = GetFileName(copy);
  // An empty name means the path ends in a separator, so it names a directory, not a file.
  if (name.empty()) return false;
  if (name.find_first_of(kForbiddenNameChars) != std::string::npos) return false;
  std::string absolute = GetAbsolutePath(copy);
  if (absolute.empty()) return false;
  out = std::move(absolute);
  return true;
}

void CloseFile(FILE* stream) {
  if (stream != nullptr) std::fclose(stream);
}

int64_t GetStreamSize(FILE* stream) {
  if (stream == nullptr) return -1;
  if (SeekFile(stream, 0, SeekOrigin::kEnd) != 0) return -1;
  // Leaves the stream positioned at its end; callers that go on reading must seek back.
  return TellFile(stream);
}

int64_t GetFileSize(const std::string& path) {
  FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return -1;
  const int64_t size = GetStreamSize(file);
  CloseFile(file);
  return size;
}

bool CreateDirectories(const std::string& dir) {
  if (dir.empty()) return true;
  std::error_code ec;
#if defined(_WIN32)
  const std::filesystem::path p(Utf8ToWide(dir));
#else
  const std::filesystem::path p(dir);
#endif
  std::filesystem::create_directories(p, ec);
  if (ec) return false;
  // create_directories reports no error when the path already exists, so this check rejects an
  // existing non-directory such as a regular file.
  return std::filesystem::is_directory(p, ec);
}

bool CreateFixedSizeFile(const std::string& path, int64_t size) {
  if (size < 0) return false;
  const std::string parent = GetDirectory(path);
  if (!parent.empty() && !CreateDirectories(parent)) return false;

  // The native resize keeps any existing bytes up to size; the fallback below starts from an empty
  // file.
  if (internal::ResizeFileNative(path, size)) return true;

  // Fallback: a fresh file of the right length (existing bytes are lost).
  FILE* file = OpenFile(path, "wb+");
  if (file == nullptr) return false;
  bool ok = true;
  if (size > 0) {
    // Writing one zero byte at offset size - 1 extends the file to exactly size bytes, and the
    // final size check confirms it.
    ok = SeekFile(file, size - 1, SeekOrigin::kStart) == 0 && std::fputc(0, file) != EOF &&
         std::fflush(file) == 0 && GetStreamSize(file) == size;
  } else {
    ok = std::fflush(file) == 0;
  }
  CloseFile(file);
  return ok;
}

}  // namespace weft
