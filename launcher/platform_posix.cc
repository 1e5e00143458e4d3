/*
 * Serves the launcher's platform interface on POSIX for tests and tools. Registry reads answer
 * empty, and window requests do nothing. A start spawns the program directly and hands back its
 * pid as a PosixProcess for Wait to reap.
 */
#include "launcher/platform_posix.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace kestrune {
namespace {

class PosixProcess : public LauncherProcess {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}
  // A program that was never waited for is reaped here, so that it does not
  // stay behind as a zombie while the launcher runs on.
  ~PosixProcess() override {
    // WNOHANG reaps the program only if it has already ended; one still running is not waited for
    // here.
    if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
  }
  void Wait() override {
    if (pid_ <= 0) return;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared so that the destructor never calls waitpid again on a pid already reaped, which the
    // system may reuse.
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

}  // namespace

std::string PosixLauncherPlatform::GetTemporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

RegistryText PosixLauncherPlatform::ReadUserRegistryText(const std::string&, const std::string&) { return {}; }

StartResult PosixLauncherPlatform::StartElevated(const std::string& path, const std::string& parameters,
                                                 std::unique_ptr<LauncherProcess>* process) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  if (!parameters.empty()) argv.push_back(const_cast<char*>(parameters.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn reports errors by its return value, so any failure is kFailed; this platform never
  // answers kDeclined.
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return StartResult::kFailed;
  if (process != nullptr) *process = std::make_unique<PosixProcess>(pid);
  return StartResult::kStarted;
}

void PosixLauncherPlatform::EndProcess(int exit_code) { std::exit(exit_code); }

}  // namespace kestrune
