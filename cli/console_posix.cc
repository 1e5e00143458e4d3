#include "console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <thread>

namespace weft::cli {
namespace {

// SIGHUP: the terminal went away, which deserves the same orderly stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kStopByte = 's';
constexpr char kQuitByte = 'q';

// The write end of the watcher's pipe, read by the signal handler. write()
// is async-signal-safe; nothing else the handler could do to reach a thread
// would be.
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int) {
  const int saved_errno = errno;
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const ssize_t written = write(fd, &kStopByte, 1);
    (void)written;  // a full pipe already holds a pending request
  }
  errno = saved_errno;
}

void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

struct StopRequestWatcher::State {
  int read_fd = -1;
  int write_fd = -1;
  struct sigaction previous[std::size(kStopSignals)] = {};
  std::thread thread;
};

StopRequestWatcher::StopRequestWatcher(std::function<void()> on_stop) : state_(std::make_unique<State>()) {
  int fds[2];
  if (pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  state_->read_fd = fds[0];
  state_->write_fd = fds[1];
  SetCloseOnExec(fds[0]);
  SetCloseOnExec(fds[1]);
  // The handler must never block on a full pipe.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_wake_fd.store(fds[1]);

  state_->thread = std::thread([fd = fds[0], on_stop = std::move(on_stop)] {
    for (;;) {
      char byte = 0;
      const ssize_t n = read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kQuitByte) return;
      on_stop();
    }
  });

  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the second request finds the default action and ends the
  // process. SA_RESTART: the engine's threads are not disturbed by EINTR.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &action, &state_->previous[i]);
}

StopRequestWatcher::~StopRequestWatcher() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &state_->previous[i], nullptr);
  g_wake_fd.store(-1);
  // Blocking write: the quit byte must arrive even behind pending stop bytes.
  fcntl(state_->write_fd, F_SETFL, fcntl(state_->write_fd, F_GETFL) & ~O_NONBLOCK);
  while (write(state_->write_fd, &kQuitByte, 1) < 0 && errno == EINTR) {
  }
  state_->thread.join();
  close(state_->read_fd);
  close(state_->write_fd);
}

}  // namespace weft::cli
