// POSIX side of the engine utilities: '/' separates path components, paths
// are already UTF-8, and there is no debugger channel.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/utils.h"

namespace weft {

const char kPathSeparator = '/';

namespace {

// Opens the path only to flush it to disk with fsync; the descriptor is closed whatever the
// result.
bool SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool SyncDirectoryOf(const std::string& path) {
  const std::string dir = GetDirectory(path);
  if (!dir.empty()) return SyncPath(dir, O_RDONLY | O_DIRECTORY);
  // When GetDirectory gives nothing, the entry lives in "/" (for "/file") or in the current
  // directory (for "file").
  return SyncPath(path.starts_with('/') ? std::string(1, '/') : std::string(1, '.'), O_RDONLY | O_DIRECTORY);
}

// Copies `from` beside `to` and renames the copy over it, so that `to` is
// never seen half written; used when a rename crosses filesystems.
bool CopyThenReplace(const std::string& from, const std::string& to) {
  // The copy is written beside the target, on the target's filesystem, so the rename below stays
  // atomic; a leftover staging file from an earlier try is overwritten.
  const std::string staging = to + ".copying";
  std::error_code ec;
  std::filesystem::copy_file(from, staging, std::filesystem::copy_options::overwrite_existing, ec);
  // The copy's data is flushed before the rename so that the target never names unwritten bytes;
  // on any failure the staging file is removed and the source is left untouched.
  if (ec || !SyncPath(staging, O_RDONLY) || ::rename(staging.c_str(), to.c_str()) != 0) {
    ::unlink(staging.c_str());
    return false;
  }
  SyncDirectoryOf(to);
  // The result reflects only the removal of the source; a failed directory sync is not reported.
  return ::unlink(from.c_str()) == 0;
}

}  // namespace

void WriteDebuggerOutput(const std::string&) {}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.c_str());
  // Decoding stops at the first NUL, so anything after an embedded NUL is dropped.
  while (*s != 0) {
    uint32_t cp = 0;
    int extra = 0;
    if (*s < 0x80) {
      cp = *s;
    } else if ((*s & 0xE0) == 0xC0) {
      cp = *s & 0x1F;
      extra = 1;
    } else if ((*s & 0xF0) == 0xE0) {
      cp = *s & 0x0F;
      extra = 2;
    } else if ((*s & 0xF8) == 0xF0) {
      cp = *s & 0x07;
      extra = 3;
    } else {
      // A continuation byte (0x80-0xBF) or a byte from 0xF8 up cannot start a sequence, so the
      // whole conversion fails with an empty result.
      return {};
    }
    ++s;
    for (int i = 0; i < extra; ++i, ++s) {
      // A sequence cut short by the end of the text fails here, because the terminating NUL is not
      // a continuation byte.
      if ((*s & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (*s & 0x3F);
    }
    static constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values above U+10FFFF and surrogates; for example, C3 A9 decodes to
    // 0xE9, but C0 80 decodes to 0, which is below 0x80, and is refused.
    if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    const auto cp = static_cast<uint32_t>(wc);
    if (cp == 0) break;
    // Surrogates and values beyond U+10FFFF have no UTF-8 form, so the whole result is empty
    // rather than partial.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes cover up to U+FFFF; for example, U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string GetAbsolutePath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  // lexically_normal folds "." and ".." as text only: "a/../b" becomes "<cwd>/b" without
  // consulting the filesystem or symlinks.
  return absolute.lexically_normal().string();
}

FILE* OpenFile(const std::string& path, const std::string& mode) {
  if (path.empty() || mode.empty()) return nullptr;
  return std::fopen(path.c_str(), mode.c_str());
}

int SeekFile(FILE* stream, int64_t offset, SeekOrigin origin) {
  if (stream == nullptr) return -1;
  const int whence = origin == SeekOrigin::kStart ? SEEK_SET : origin == SeekOrigin::kCurrent ? SEEK_CUR : SEEK_END;
  // Returns 0 on success and -1 on failure, like fseek; off_t carries the 64-bit offset.
  return ::fseeko(stream, static_cast<off_t>(offset), whence);
}

int64_t TellFile(FILE* stream) {
  if (stream == nullptr) return -1;
  // ftello returns -1 on failure, which passes through unchanged.
  return static_cast<int64_t>(::ftello(stream));
}

bool FileIsReadWritable(const std::string& path) {
  if (path.empty()) return false;
  return ::access(path.c_str(), R_OK | W_OK) == 0;
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  return std::remove(path.c_str()) == 0;
}

bool RenameFile(const std::string& old_path, const std::string& new_path) {
  if (old_path.empty() || new_path.empty()) return false;
  // The data must be on disk before the name points at it.
  if (!SyncPath(old_path, O_RDONLY)) return false;
  if (::rename(old_path.c_str(), new_path.c_str()) != 0) {
    // EXDEV means the paths are on different filesystems, where rename cannot work, so the file is
    // copied and replaced instead.
    if (errno == EXDEV) return CopyThenReplace(old_path, new_path);
    return false;
  }
  // The directory is synced so that the new entry itself survives a crash; a failure here does not
  // fail the rename.
  SyncDirectoryOf(new_path);
  return true;
}

int GetLastErrorCode() { return errno; }

namespace internal {

bool ResizeFileNative(const std::string& path, int64_t size) {
  if (path.empty()) return false;
  // Creates the file with mode 0644 when it is missing; ftruncate then grows it, with zeros, or
  // shrinks it to size.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace internal
}  // namespace weft
