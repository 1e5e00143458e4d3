#pragma once

// Small helpers used by every part of the engine: the verbose log, UTF-8 and
// wide text, paths and files. Paths are UTF-8 throughout; they become wide
// text only where a platform call needs it. Nothing here throws for an
// ordinary failure: the helpers answer false, -1, null or an empty string.

#include <cstdint>
#include <cstdio>
#include <string>

#include "weft/options.h"

#if defined(_WIN32)
#define WEFT_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define WEFT_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace weft {

// The path separator of this platform: '\\' on Windows, '/' elsewhere.
extern const char kPathSeparator;

// Formats one log line and sends it to the platform's debugger output (where
// there is one) and to `functor` when it is set. A null format does nothing.
void OutputVerbose(VerboseFunctor functor, const char* format, ...) WEFT_PRINTF_FORMAT(2, 3);

// Writes `text` to the platform's debugger channel; nothing where there is none.
void WriteDebuggerOutput(const std::string& text);

// UTF-8 <-> the platform's wide text (UTF-16 on Windows, UTF-32 elsewhere).
// Both stop at the first NUL and give an empty string for invalid input.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// Same length and the same bytes, ASCII letters compared without regard to
// case (digests and Content-MD5 texts arrive in either case).
bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b);

std::string AppendFileName(const std::string& dir, const std::string& name);
std::string GetDirectory(const std::string& path);
std::string GetFileName(const std::string& path);

// The target-path rule: the file name must be non-empty and free of
// " * / : < > ? \ |; on success `out` is the absolute path.
bool NormalizeTargetPath(const std::string& path, std::string& out);
// The absolute form of `path`, or empty on failure.
std::string GetAbsolutePath(const std::string& path);

FILE* OpenFile(const std::string& path, const std::string& mode);
void CloseFile(FILE* stream);
enum class SeekOrigin { kStart, kCurrent, kEnd };
int SeekFile(FILE* stream, int64_t offset, SeekOrigin origin);
int64_t TellFile(FILE* stream);
int64_t GetStreamSize(FILE* stream);
int64_t GetFileSize(const std::string& path);
bool FileIsReadWritable(const std::string& path);
bool RemoveFile(const std::string& path);
// Replaces `new_path` if it exists, may copy across volumes, and has reached
// the disk when it returns.
bool RenameFile(const std::string& old_path, const std::string& new_path);
bool CreateDirectories(const std::string& dir);
// Makes the file exist with exactly `size` bytes, keeping existing bytes
// within that length.
bool CreateFixedSizeFile(const std::string& path, int64_t size);

// The platform's last error code, for log lines.
int GetLastErrorCode();

namespace internal {
// Platform step of CreateFixedSizeFile: open or create the file keeping its
// content and cut or extend it to `size`. False when it could not.
bool ResizeFileNative(const std::string& path, int64_t size);
}  // namespace internal

}  // namespace weft
