#pragma once

// What the weft command asks of the platform's console: its arguments as
// UTF-8, whether stderr is a terminal, and the user's requests to stop
// (Ctrl-C, termination). One implementation file per platform.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace weft::cli {

// The program's arguments, argv[0] included, as UTF-8. POSIX passes them
// through; Windows reads the wide command line, since argv there is in the
// ANSI code page.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

bool StderrIsTerminal();

// Turns stop requests into calls of `on_stop` on an ordinary thread, where
// it may take locks and call into the engine; the platform's handler itself
// only hands the request over. The handlers are in place for the life of the
// object and the previous ones come back afterwards. A second request of the
// same kind gets the platform's default treatment, which ends the process at
// once, so a stuck stop can still be escaped.
class StopRequestWatcher {
 public:
  explicit StopRequestWatcher(std::function<void()> on_stop);
  ~StopRequestWatcher();
  StopRequestWatcher(const StopRequestWatcher&) = delete;
  StopRequestWatcher& operator=(const StopRequestWatcher&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace weft::cli
