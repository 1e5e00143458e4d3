#include "console.h"

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/utils.h"

namespace weft::cli {
namespace {

// The console runs control handlers on a thread of its own, so the handler
// may call `on_stop` directly; the lock keeps the watcher alive meanwhile.
std::mutex g_mutex;
std::condition_variable g_released;
std::function<void()>* g_on_stop = nullptr;
bool g_stop_requested = false;

// Windows ends the process once the handler of a close, log-off or shut-down
// event returns (and after about five seconds regardless), so the handler
// waits for the run to wind down, within that grace.
constexpr auto kCloseGrace = std::chrono::milliseconds(4500);

BOOL WINAPI OnConsoleControl(DWORD type) {
  std::unique_lock lock(g_mutex);
  const bool closing = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  // A second Ctrl-C goes to the default handler, which ends the process.
  if (g_on_stop == nullptr || (g_stop_requested && !closing)) return FALSE;
  g_stop_requested = true;
  (*g_on_stop)();
  if (closing) g_released.wait_for(lock, kCloseGrace, [] { return g_on_stop == nullptr; });
  return TRUE;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(count);
  for (int i = 0; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

struct StopRequestWatcher::State {
  std::function<void()> on_stop;
};

StopRequestWatcher::StopRequestWatcher(std::function<void()> on_stop) : state_(std::make_unique<State>()) {
  state_->on_stop = std::move(on_stop);
  {
    std::lock_guard lock(g_mutex);
    g_on_stop = &state_->on_stop;
    g_stop_requested = false;
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopRequestWatcher::~StopRequestWatcher() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  std::lock_guard lock(g_mutex);
  g_on_stop = nullptr;
  g_released.notify_all();
}

}  // namespace weft::cli
