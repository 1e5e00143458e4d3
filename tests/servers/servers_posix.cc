// POSIX: the test process starts its own server set with the serve script
// unless CTest's fixture already did, and stops it when the process exits.

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "servers/servers.h"
#include "servers/servers_platform.h"

extern char** environ;

namespace kestrune::testing {
namespace {

// Plain storage on purpose: the exit handler may run after static objects
// constructed later than its registration have been destroyed.
char g_state_dir[PATH_MAX];
pid_t g_owner_pid = 0;

// Runs `bash serve <verb> <dir>` and returns its exit status (-1 when it
// could not run).
int RunServe(const char* verb, const char* dir) {
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "KESTRUNE_SERVE_", 15) != 0) env_strings.emplace_back(*entry);
  }
  // The watchdog stops the servers and removes their directory even when
  // this process dies without running its exit handlers.
  env_strings.push_back("KESTRUNE_SERVE_OWNER=" + std::to_string(getpid()));
  env_strings.push_back("KESTRUNE_SERVE_REMOVE=1");
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string bash = "bash";
  std::string script = KESTRUNE_SERVE_SCRIPT;
  std::string verb_arg = verb;
  std::string dir_arg = dir;
  std::array<char*, 5> argv = {bash.data(), script.data(), verb_arg.data(), dir_arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StopServersAtExit() {
  // Forked children (death tests) inherit the handler but not the servers.
  if (g_owner_pid != getpid() || g_state_dir[0] == '\0') return;
  RunServe("stop", g_state_dir);
  std::error_code ignored;
  std::filesystem::remove_all(g_state_dir, ignored);
  g_state_dir[0] = '\0';
}

}  // namespace

namespace internal {

std::string NativePath(const std::string& unix_path) { return unix_path; }

TestServers StartServers() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrune-servers-XXXXXX";
  if (pattern.size() >= sizeof(g_state_dir)) throw std::runtime_error("temporary directory path too long");
  std::memcpy(g_state_dir, pattern.c_str(), pattern.size() + 1);
  if (mkdtemp(g_state_dir) == nullptr) {
    g_state_dir[0] = '\0';
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  g_owner_pid = getpid();
  std::atexit(StopServersAtExit);
  const int status = RunServe("start", g_state_dir);
  if (status != 0) {
    throw std::runtime_error("tests/servers/serve start " + std::string(g_state_dir) + " failed with status " +
                             std::to_string(status));
  }
  return ReadServersEnv(std::string(g_state_dir) + "/servers.env");
}

}  // namespace internal

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("EVP_Digest failed");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace kestrune::testing
