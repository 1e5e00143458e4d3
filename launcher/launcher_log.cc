#include "launcher/launcher_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "support/utils.h"

namespace kestrune {
namespace {

struct LogState {
  std::mutex mutex;
  FILE* file = nullptr;
  std::string path;
};

// Never destroyed: a worker thread may still log while the process ends
// through exit() on another thread.
LogState& State() {
  static LogState* state = new LogState();
  return *state;
}

std::string Escaped(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  std::string out;
  out.reserve(end);
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      out += "\\n";
    } else if (text[i] == '\r') {
      out += "\\r";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace

bool OpenLauncherLog(const std::string& folder) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.file != nullptr) weft::CloseFile(state.file);
  state.file = nullptr;
  state.path.clear();
  if (folder.empty()) return false;
  const std::string path = folder + kLogFileName;
  weft::RenameFile(path, path + ".1");  // no earlier log is the usual first run
  state.file = weft::OpenFile(path, "wb");
  if (state.file == nullptr) return false;
  state.path = path;
  return true;
}

void CloseLauncherLog() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.file != nullptr) weft::CloseFile(state.file);
  state.file = nullptr;
  state.path.clear();
}

std::string LauncherLogPath() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  return state.path;
}

void WriteLog(int level, const char* source, int line, const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);

  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.file == nullptr) return;
  std::fprintf(state.file, "%d %s:%d %s\n", level, source, line, Escaped(text).c_str());
  // Flushed line by line: the process may end at any moment through exit()
  // or a crash, and the last lines are the ones that explain it.
  std::fflush(state.file);
}

}  // namespace kestrune
