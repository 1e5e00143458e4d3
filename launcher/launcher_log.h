#pragma once

// The launcher's log: a file in the temporary folder, one line per call,
//   "<level> <source>:<line> <text>"
// with level 2 for the course of events (engine lines included) and 5 for
// caught exceptions. The previous run's log is kept beside it with ".1"
// appended. Until a log is opened, lines go nowhere.

#include <string>

#if defined(_WIN32)
#define KESTRUNE_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define KESTRUNE_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace kestrune {

inline constexpr const char kLogFileName[] = "kestrune.log";

// Starts the log in `folder` (which ends in a separator): an earlier
// "kestrune.log" there becomes "kestrune.log.1", replacing an older one.
// Ends a log opened before. False when the file cannot be created; lines then
// go nowhere.
bool OpenLauncherLog(const std::string& folder);
void CloseLauncherLog();
// Path of the open log, empty when none is open.
std::string LauncherLogPath();

// One line; `format` is printf-style. Line ends at the end of the text are
// dropped and line ends inside it are written as "\n" and "\r", so that every
// call stays one line. Safe on any thread.
void WriteLog(int level, const char* source, int line, const char* format, ...) KESTRUNE_PRINTF_FORMAT(4, 5);

}  // namespace kestrune

// Logs from a file that defines `constexpr char kLogSource[]`.
#define KESTRUNE_LOG(level, ...) ::kestrune::WriteLog((level), kLogSource, __LINE__, __VA_ARGS__)
