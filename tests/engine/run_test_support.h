#pragma once

// Shared pieces of the tests that run whole downloads through the Engine
// against the loopback servers: a scratch directory, a log sink, recorders
// for the progress and speed callbacks, and a bounded wait for a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "servers/servers.h"
#include "weft/engine.h"
#include "engine/log_sink.h"

namespace weft::run_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for a slow machine under a sanitizer; a run that takes longer
// is stuck.
constexpr auto kRunTimeout = 180s;

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag) {
    std::random_device random;
    path_ = fs::temp_directory_path() /
            ("weft-run-" + tag + "-" + std::to_string(random()) + "-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files a run keeps beside its target while it is unfinished.
inline std::string TmpPath(const std::string& target) { return target + ".weft"; }
inline std::string IndexPath(const std::string& target) { return target + ".weftidx"; }

using weft::testing::LogSink;

// Records every progress and speed report; the reporters call from their own
// threads.
class Reports {
 public:
  ProgressFunctor Progress() {
    return [this](int64_t total, int64_t downloaded) {
      std::lock_guard<std::mutex> guard(mutex_);
      progress_.emplace_back(total, downloaded);
      last_downloaded_.store(downloaded);
    };
  }
  SpeedFunctor Speed() {
    return [this](int64_t bytes) {
      std::lock_guard<std::mutex> guard(mutex_);
      speed_.push_back(bytes);
    };
  }
  std::vector<std::pair<int64_t, int64_t>> progress() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return progress_;
  }
  std::vector<int64_t> speed() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return speed_;
  }
  int64_t last_downloaded() const { return last_downloaded_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
  std::vector<int64_t> speed_;
  std::atomic<int64_t> last_downloaded_{-1};
};

// The outcome of a run; a run that does not end in time fails the test.
inline Result Await(const std::shared_future<Result>& future) {
  if (future.wait_for(kRunTimeout) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end";
    return NOT_CLEARLY_RESULT;
  }
  return future.get();
}

// Polls `condition` until it holds or the run timeout has passed.
inline bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline const kestrune::testing::TestServers& Servers() { return kestrune::testing::TestServers::Get(); }

inline std::string Pattern(int64_t size) { return kestrune::testing::PatternBytes(0, size); }

inline std::string Sha256(const std::string& data) { return kestrune::testing::Sha256Hex(data); }

// The fault server's case for these tests (cases/engine-run.case): each test
// chooses what the server does with query parameters, and the case's request
// log is this test's alone.
constexpr char kFaultCase[] = "engine-run";

inline std::string FaultUrl(const std::string& file_and_query) {
  return Servers().fault_base + "/case/" + kFaultCase + "/" + file_and_query;
}

inline std::vector<std::string> FaultLog() { return kestrune::testing::FaultRequests(kFaultCase); }

// Forgets the log and failure counters of this case only; other test
// programs may use the fault server at the same time.
inline void ResetFaultCase() {
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  const std::string url = Servers().fault_base + "/reset/" + kFaultCase;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  ASSERT_EQ(status, 200);
}

// One engine per test with its log collected, a scratch directory for the
// targets and a clean fault-server log.
class EngineRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Engine::GlobalInit(); }

  void SetUp() override {
    engine_.SetVerboseOutput(log_.Functor());
    ResetFaultCase();
  }

  // Runs one download to its end. Whatever the path, the engine must be idle
  // afterwards.
  Result Download(const std::string& url, const std::string& target, Reports* reports = nullptr) {
    const Result result = Await(engine_.Start(url, target, {}, reports ? reports->Progress() : ProgressFunctor{},
                                              reports ? reports->Speed() : SpeedFunctor{}));
    EXPECT_FALSE(engine_.IsDownloading());
    return result;
  }

  // The target holds exactly the first `size` pattern bytes and nothing of
  // the run is left beside it.
  void ExpectComplete(const std::string& target, int64_t size) {
    EXPECT_EQ(Sha256(ReadAll(target)), Sha256(Pattern(size)));
    EXPECT_FALSE(Exists(TmpPath(target)));
    EXPECT_FALSE(Exists(IndexPath(target)));
  }

  ScratchDir dir_{"engine"};
  LogSink log_;
  // Last, so that it goes first: its destruction waits for a run that a
  // failed test left behind, which still logs into log_.
  Engine engine_;
};

}  // namespace weft::run_testing
