// Whole runs of the built weft program against nginx on loopback: exact
// bytes over several connections, verification, exit statuses, and a
// download stopped by a signal or killed outright that the same command
// then finishes, fetching only what was missing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "servers/servers.h"

extern char** environ;

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kMiB = 1 << 20;

std::string RandomBytes(int64_t size, uint64_t seed) {
  // Random rather than the servers' periodic pattern, whose period would hide
  // a slice written at a wrong offset that is a multiple of it.
  std::mt19937_64 generator(seed);
  std::string bytes(static_cast<size_t>(size), '\0');
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t word = generator();
    for (size_t j = 0; j < 8 && i + j < bytes.size(); ++j) bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Bytes the index file records as on disk: the sum of its slices' capacities.
int64_t KeptBytes(const fs::path& index) {
  const std::string text = ReadFile(index);
  static const std::regex kCapacity("\"capacity\":([0-9]+)");
  int64_t sum = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), kCapacity), end; it != end; ++it) {
    sum += std::stoll((*it)[1].str());
  }
  return sum;
}

// Bytes a run asked the server for, from its log's range lines.
int64_t RequestedBytes(const std::string& log) {
  static const std::regex kRange(R"(\[weft\] Slice<\d+>, Range: (\d+)-(\d+)\.)");
  int64_t sum = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), kRange), end; it != end; ++it) {
    sum += std::stoll((*it)[2].str()) - std::stoll((*it)[1].str()) + 1;
  }
  return sum;
}

// One weft process: stdout discarded, stderr into a file. A process still
// running at destruction is killed.
class WeftProcess {
 public:
  WeftProcess(const std::vector<std::string>& args, const fs::path& stderr_file) : stderr_file_(stderr_file) {
    const char* binary_dir = std::getenv("KESTRUNE_BINARY_DIR");
    const std::string program = std::string(binary_dir != nullptr ? binary_dir : ".") + "/bin/weft";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(error);
    }
  }

  ~WeftProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  WeftProcess(const WeftProcess&) = delete;
  WeftProcess& operator=(const WeftProcess&) = delete;

  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // The exit status, or 128 + the signal that ended the process.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Stderr() const { return ReadFile(stderr_file_); }

 private:
  pid_t pid_ = -1;
  fs::path stderr_file_;
};

struct Finished {
  int status;
  std::string err;
};

class WeftCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/weft-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  Finished Run(const std::vector<std::string>& args) {
    WeftProcess process(args, dir_ / ("stderr-" + std::to_string(++runs_)));
    const int status = process.Wait();
    return {status, process.Stderr()};
  }

  fs::path Out(const std::string& name) const { return dir_ / name; }
  static fs::path Temp(const fs::path& target) { return target.string() + ".weft"; }
  static fs::path Index(const fs::path& target) { return target.string() + ".weftidx"; }

  fs::path dir_;
  int runs_ = 0;
};

TEST_F(WeftCommand, DownloadsExactBytesOverFiveConnections) {
  const std::string content = RandomBytes(100 * kMiB, 1);
  const std::string url = TestServers::Get().http_base + WriteDocFile("cli/100m.bin", content);
  const fs::path out = Out("100m.bin");

  const Finished run = Run({url, "-t", "5", "-o", out.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("saved "), std::string::npos) << run.err;
  EXPECT_EQ(Sha256Hex(ReadFile(out)), Sha256Hex(content));
  EXPECT_FALSE(fs::exists(Temp(out)));
  EXPECT_FALSE(fs::exists(Index(out)));
}

TEST_F(WeftCommand, EndsWithTheRunsOutcome) {
  const TestServers& servers = TestServers::Get();
  const std::string content = RandomBytes(3 * kMiB + 123, 2);
  const std::string path = WriteDocFile("cli/3m.bin", content);
  const std::string tiny = "abc";
  const std::string tiny_path = WriteDocFile("cli/tiny.txt", tiny);
  const std::string digest = Sha256Hex(content);
  std::string upper = digest, wrong = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  wrong[0] = wrong[0] == '0' ? '1' : '0';

  struct Case {
    const char* name;
    std::vector<std::string> args;  // the output path is added
    int status;
    const char* err;                        // expected in stderr; empty: stderr must be empty
    const std::string* expected = nullptr;  // the file's content when not `content`
  };
  const Case cases[] = {
      {"http", {servers.http_base + path, "-t", "3"}, 0, "saved "},
      {"quiet", {servers.http_base + path, "-q"}, 0, ""},
      {"https with the test CA", {servers.https_base + path, "--cacert", servers.ca_file}, 0, "saved "},
      {"https without it", {servers.https_base + path}, 1, "weft: FETCH_FILE_INFO_FAILED\n"},
      {"missing file", {servers.http_base + "/files/cli/none.bin"}, 1, "weft: FETCH_FILE_INFO_FAILED\n"},
      {"hash", {servers.http_base + path, "--hash", "sha256:" + digest}, 0, "saved "},
      {"hash in upper case", {servers.http_base + path, "--hash", "SHA256:" + upper}, 0, "saved "},
      {"hash differs", {servers.http_base + path, "--hash", "sha256:" + wrong}, 1, "weft: HASH_VERIFY_NOT_PASS\n"},
      {"every tuning option",
       {servers.http_base + path, "-t", "4", "--slice-size", "512K", "--max-speed", "1G", "--min-speed", "1K",
        "--min-speed-time", "10", "-H", "X-Test: 1", "-H", "Accept: */*", "--retries", "2", "--content-md5"},
       0,
       "saved "},
      {"slice count", {servers.http_base + path, "--slice-count", "7", "-t", "3"}, 0, "saved "},
      {"fewer bytes than connections", {servers.http_base + tiny_path, "-t", "5"}, 0, "saved ", &tiny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = Out(std::string("out-") + std::to_string(runs_) + ".bin");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out.string()});
    const Finished run = Run(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (*c.err == '\0') {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    if (c.status == 0) {
      EXPECT_TRUE(ReadFile(out) == (c.expected != nullptr ? *c.expected : content));
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
    // Neither a finished download nor a wrong one leaves anything to resume.
    if (c.status == 0 || std::string(c.err).find("HASH") != std::string::npos) {
      EXPECT_FALSE(fs::exists(Temp(out)));
      EXPECT_FALSE(fs::exists(Index(out)));
    }
  }
}

// A temporary file that is already complete when a run begins goes to the
// target without the engine hashing it; weft then checks the digest itself.
TEST_F(WeftCommand, VerifiesAFileTheEngineFinishedWithoutHashing) {
  const std::string content = RandomBytes(2 * kMiB, 5);
  const std::string url = TestServers::Get().http_base + WriteDocFile("cli/complete.bin", content);
  const std::string digest = Sha256Hex(content);
  const std::string wrong = std::string(digest[0] == '0' ? "1" : "0") + digest.substr(1);
  const fs::path out = Out("complete.bin");

  for (const auto& [hash, status] : {std::pair{wrong, 1}, std::pair{digest, 0}}) {
    SCOPED_TRACE(status);
    // A non-empty directory in the target's place makes the final move fail
    // and leaves the complete temporary file with its index.
    fs::create_directories(out / "in-the-way");
    const Finished blocked = Run({url, "-t", "2", "-o", out.string()});
    ASSERT_EQ(blocked.status, 1) << blocked.err;
    EXPECT_NE(blocked.err.find("weft: RENAME_TMP_FILE_FAILED\n"), std::string::npos) << blocked.err;
    ASSERT_TRUE(fs::exists(Temp(out)));
    fs::remove_all(out);

    const Finished run = Run({url, "-t", "2", "-v", "--hash", "sha256:" + hash, "-o", out.string()});
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_NE(run.err.find("[weft] All of slices have been downloaded.\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("[weft] Hash check"), std::string::npos) << run.err;
    if (status == 0) {
      EXPECT_TRUE(ReadFile(out) == content);
    } else {
      EXPECT_NE(run.err.find("weft: HASH_VERIFY_NOT_PASS\n"), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_FALSE(fs::exists(Temp(out)));
    EXPECT_FALSE(fs::exists(Index(out)));
  }
}

TEST_F(WeftCommand, RefusesBadCommandLinesWithStatusTwo) {
  const std::string url = TestServers::Get().http_base + "/files/cli/never.bin";
  const std::string out = Out("never.bin").string();
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{}, "URL is required"},
      {{url}, "--output is required"},
      {{url, "-o", out, "extra"}, "extra"},
      {{url, "-o", out, "--no-such-option"}, "--no-such-option"},
      {{url, "-o", out, "-t", "0"}, "--threads"},
      {{url, "-o", out, "-t", "101"}, "--threads"},
      {{url, "-o", out, "-t", "five"}, "--threads"},
      {{url, "-o", out, "--slice-size", "12X"}, "'12X' is not a size"},
      {{url, "-o", out, "--slice-size", "1.5M"}, "'1.5M' is not a size"},
      {{url, "-o", out, "--slice-size", "0"}, "'0' is out of range"},
      {{url, "-o", out, "--max-speed", "2G"}, "'2G' is out of range"},
      {{url, "-o", out, "--slice-size", "1M", "--slice-count", "4"}, "excludes"},
      {{url, "-o", out, "--min-speed", "1K"}, "requires --min-speed-time"},
      {{url, "-o", out, "--min-speed-time", "5"}, "requires --min-speed"},
      {{url, "-o", out, "--hash", "sha256:abc"}, "'sha256:abc' is not ALG:HEX"},
      {{url, "-o", out, "--hash", "whirlpool:" + std::string(128, '0')}, "is not ALG:HEX"},
      {{url, "-o", out, "--hash", std::string(32, '0')}, "is not ALG:HEX"},
      {{url, "-o", out, "-H", "X-Test:1"}, "'X-Test:1' is not 'Name: value'"},
      {{url, "-o", out, "-H", "X-Test"}, "is not 'Name: value'"},
      {{url, "-o", out, "--cacert", Out("missing.pem").string()}, "--cacert"},
      {{url, "-o", out, "-v", "-q"}, "excludes"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& arg : c.args) command += " " + arg;
    SCOPED_TRACE(command);
    const Finished run = Run(c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.rfind("weft: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(Temp(out)));

  const Finished help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
}

// A download killed outright (no chance to write anything at its end) leaves
// what its last periodic index update recorded; the same command then asks
// the server for exactly the rest.
TEST_F(WeftCommand, ResumesAfterBeingKilled) {
  const std::string content = RandomBytes(32 * kMiB, 3);
  // 4 connections at 512 KiB/s: about 16 s in all, so the kill comes after
  // the first index update (every 10 s) and well before the end.
  const std::string url =
      TestServers::Get().http_base + "/slow" + WriteDocFile("cli/kill.bin", content).substr(6) + "?rate=512k";
  const fs::path out = Out("kill.bin");
  const std::vector<std::string> args = {url, "-t", "4", "-o", out.string()};

  {
    WeftProcess first(args, Out("first.err"));
    const bool recorded = WaitFor([&] { return fs::exists(Index(out)) && KeptBytes(Index(out)) > 0; }, 60s);
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(), 128 + SIGKILL);
    ASSERT_TRUE(recorded) << first.Stderr();
  }
  ASSERT_TRUE(fs::exists(Temp(out)));
  const int64_t kept = KeptBytes(Index(out));
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, static_cast<int64_t>(content.size()));

  std::vector<std::string> verbose = args;
  verbose.push_back("-v");
  const Finished second = Run(verbose);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("[weft] Load exist slice success.\n"), std::string::npos);
  EXPECT_EQ(RequestedBytes(second.err), static_cast<int64_t>(content.size()) - kept);
  EXPECT_EQ(Sha256Hex(ReadFile(out)), Sha256Hex(content));
  EXPECT_FALSE(fs::exists(Temp(out)));
  EXPECT_FALSE(fs::exists(Index(out)));
}

// SIGTERM stops the engine: the run ends CANCELED with the bytes of the
// running slices kept, and the same command resumes from them.
TEST_F(WeftCommand, StopsOnSigtermAndResumes) {
  const std::string content = RandomBytes(24 * kMiB, 4);
  const std::string url =
      TestServers::Get().http_base + "/slow" + WriteDocFile("cli/term.bin", content).substr(6) + "?rate=1m";
  const fs::path out = Out("term.bin");
  const std::vector<std::string> args = {url, "-t", "4", "-v", "-o", out.string()};

  {
    WeftProcess first(args, Out("first.err"));
    ASSERT_TRUE(WaitFor([&] { return first.Stderr().find("[weft] Start downloading.") != std::string::npos; }, 30s))
        << first.Stderr();
    std::this_thread::sleep_for(1500ms);  // let bytes arrive, far from the end (about 6 s)
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 1);
    const std::string err = first.Stderr();
    EXPECT_NE(err.find("\nweft: CANCELED\n"), std::string::npos) << err;
  }
  EXPECT_FALSE(fs::exists(out));
  ASSERT_TRUE(fs::exists(Temp(out)));
  ASSERT_TRUE(fs::exists(Index(out)));
  const int64_t kept = KeptBytes(Index(out));
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, static_cast<int64_t>(content.size()));

  const Finished second = Run(args);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("[weft] Load exist slice success.\n"), std::string::npos);
  EXPECT_EQ(RequestedBytes(second.err), static_cast<int64_t>(content.size()) - kept);
  EXPECT_TRUE(ReadFile(out) == content);
}

}  // namespace
}  // namespace kestrune::testing
