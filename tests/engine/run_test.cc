// Whole downloads through the Engine against the loopback servers: byte
// exactness across slicings, the single-stream fallback, stopping and
// resuming, failing slices, the reporters and the edges of starting and
// stopping.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "engine/run_test_support.h"

namespace weft::run_testing {
namespace {

using RunTest = EngineRunTest;
using kestrune::testing::WriteDocFile;

constexpr int64_t kMiB = 1024 * 1024;

struct StoredSlice {
  int64_t begin;
  int64_t end;
  int64_t capacity;
};

// The slices an index file records (a fixed 29-byte header, then JSON).
std::vector<StoredSlice> ReadIndex(const std::string& path) {
  const std::string bytes = ReadAll(path);
  std::vector<StoredSlice> slices;
  if (bytes.size() < 29) return slices;
  const nlohmann::json body = nlohmann::json::parse(bytes.substr(29), nullptr, false);
  if (!body.is_object() || !body.contains("slices")) return slices;
  for (const auto& slice : body["slices"]) {
    slices.push_back({slice["begin"].get<int64_t>(), slice["end"].get<int64_t>(), slice["capacity"].get<int64_t>()});
  }
  return slices;
}

TEST_F(RunTest, DownloadsAreByteExactWhateverTheSlicing) {
  struct Case {
    int64_t size;
    int slices;  // transfers the run starts
  };
  // Up to 15 MiB a file is one slice; above, 10 MiB slices.
  const Case cases[] = {{0, 0}, {1, 1}, {15 * kMiB, 1}, {15 * kMiB + 1, 2}, {40 * kMiB, 4}};
  ASSERT_EQ(engine_.SetThreadNum(5), SUCCESSED);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    log_.Clear();
    const std::string name = "size-" + std::to_string(c.size) + ".bin";
    const std::string path = WriteDocFile("engine-run/" + name, c.size);
    const std::string target = dir_.File(name);

    EXPECT_EQ(Download(Servers().http_base + path, target), SUCCESSED);

    ExpectComplete(target, c.size);
    int started = 0;
    for (int index = 1; index <= 5; ++index) {
      started += log_.Count("[weft] Slice<" + std::to_string(index) + "> start downloading.\n");
    }
    EXPECT_EQ(started, c.slices);
  }
}

TEST_F(RunTest, AFileOfUnknownLengthCompletesWhenItsDigestMatches) {
  const int64_t size = 300000;
  ASSERT_EQ(engine_.SetHashVerifyPolicy(HASH_VERIFY_ONLY_NO_FILESIZE, HASH_SHA256, Sha256(Pattern(size))),
            SUCCESSED);
  const std::string target = dir_.File("unknown-length.bin");

  EXPECT_EQ(Download(FaultUrl("unknown-length.bin?content_length=omit"), target), SUCCESSED);

  EXPECT_TRUE(log_.Has("[weft] Hash check passed.\n"));
  EXPECT_EQ(FaultLog(), (std::vector<std::string>{"HEAD", "GET"}));
  ExpectComplete(target, size);
}

TEST_F(RunTest, AStoppedDownloadResumesWithWhatIsMissing) {
  // Four slices of 256 KiB, each sent at 64 KiB/s: the first run is stopped
  // past half of the file, the second fetches the rest in about 1.5 s.
  const int64_t size = kMiB;
  const std::string url = FaultUrl("resume.bin?size=1048576&rate=65536");
  const std::string target = dir_.File("resume.bin");
  ASSERT_EQ(engine_.SetThreadNum(4), SUCCESSED);
  ASSERT_EQ(engine_.SetSlicePolicy(SLICE_POLICY_FIXED_SIZE, 256 * 1024), SUCCESSED);
  ASSERT_EQ(engine_.SetUncompletedSliceSavePolicy(KEEP_UNCOMPLETED), SUCCESSED);

  Reports first;
  const std::shared_future<Result> stopped = engine_.Start(url, target, {}, first.Progress());
  ASSERT_TRUE(WaitFor([&] { return first.last_downloaded() >= size / 2; }));
  engine_.Stop();
  EXPECT_FALSE(engine_.IsDownloading());
  EXPECT_EQ(Await(stopped), CANCELED);

  ASSERT_TRUE(Exists(TmpPath(target)));
  ASSERT_TRUE(Exists(IndexPath(target)));
  EXPECT_FALSE(Exists(target));
  const std::vector<StoredSlice> stored = ReadIndex(IndexPath(target));
  ASSERT_EQ(stored.size(), 4u);
  int64_t kept = 0;
  std::vector<std::string> missing = {"HEAD"};
  for (const StoredSlice& slice : stored) {
    kept += slice.capacity;
    if (slice.begin + slice.capacity <= slice.end) {
      missing.push_back("GET bytes=" + std::to_string(slice.begin + slice.capacity) + "-" + std::to_string(slice.end));
    }
  }
  EXPECT_GE(kept, size / 2);
  ASSERT_LT(kept, size);

  ResetFaultCase();
  Reports second;
  EXPECT_EQ(Download(url, target, &second), SUCCESSED);

  ExpectComplete(target, size);
  std::vector<std::string> requests = FaultLog();
  std::sort(requests.begin(), requests.end());
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(requests, missing);

  // Progress counts the bytes found on disk from the start; speed counts
  // only what this run received.
  const auto progress = second.progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().first, size);
  EXPECT_GE(progress.front().second, kept);
  const std::vector<int64_t> speed = second.speed();
  ASSERT_FALSE(speed.empty());
  EXPECT_LE(std::accumulate(speed.begin(), speed.end(), int64_t{0}), size - kept);
}

TEST_F(RunTest, ASliceThatAlwaysFailsEndsTheRunAfterItsRestarts) {
  const std::string target = dir_.File("failing.bin");

  EXPECT_EQ(Download(FaultUrl("failing.bin?get.fail_range=150000-150000&get.fail_with=reset"), target),
            SLICE_DOWNLOAD_FAILED);

  // Three tries in all: the first and two restarts.
  const std::vector<std::string> expected = {"HEAD", "GET bytes=0-299999", "GET bytes=0-299999",
                                             "GET bytes=0-299999"};
  EXPECT_EQ(FaultLog(), expected);
  EXPECT_EQ(log_.Count("[weft] Re-download slice<1>.\n"), 2);
  int failures = 0;
  for (const std::string& line : log_.Lines()) failures += line.rfind("[weft] Slice<1> download failed ", 0) == 0;
  EXPECT_EQ(failures, 3);
  // What there is stays for a later run.
  EXPECT_TRUE(Exists(TmpPath(target)));
  EXPECT_TRUE(Exists(IndexPath(target)));
  EXPECT_FALSE(Exists(target));
}

TEST_F(RunTest, ASliceThatFailsAfterItsLastByteIsNotFetchedAgain) {
  ASSERT_EQ(engine_.SetUncompletedSliceSavePolicy(KEEP_UNCOMPLETED), SUCCESSED);
  ASSERT_EQ(engine_.SetSlicePolicy(SLICE_POLICY_FIXED_NUM, 2), SUCCESSED);
  const std::string target = dir_.File("declares-more.bin");

  // Every GET declares more than its range and closes after the range: each
  // transfer fails, but only once all of its bytes are on disk.
  EXPECT_EQ(Download(FaultUrl("declares-more.bin?get.content_length=400000&keep_alive=no"), target), SUCCESSED);

  const std::vector<std::string> expected = {"HEAD", "GET bytes=0-149999", "GET bytes=150000-299999"};
  EXPECT_EQ(FaultLog(), expected);
  EXPECT_EQ(log_.Count("[weft] Re-download slice<1>.\n"), 0);
  EXPECT_EQ(ReadAll(target), kestrune::testing::PatternBytes(0, 300000));
}

TEST_F(RunTest, SlicesThatFinishAsSoonAsTheyStartDoNotEndTheRun) {
  // Tiny slices over keep-alive connections can end inside the very pass
  // that starts them, leaving no transfer running while others still wait.
  ASSERT_EQ(engine_.SetSlicePolicy(SLICE_POLICY_FIXED_SIZE, 512), SUCCESSED);
  ASSERT_EQ(engine_.SetThreadNum(2), SUCCESSED);
  const std::string path = WriteDocFile("engine-run/tiny-slices.bin", 64 * 512);
  for (int round = 0; round < 5; ++round) {
    const std::string target = dir_.File("tiny-slices-" + std::to_string(round) + ".bin");
    ASSERT_EQ(Download(Servers().http_base + path, target), SUCCESSED) << "round " << round;
    EXPECT_EQ(ReadAll(target), kestrune::testing::PatternBytes(0, 64 * 512));
  }
}

TEST_F(RunTest, ReportsComeOnlyAfterAFullInterval) {
  // A small file: on loopback the run ends well within half a second, so
  // normally nothing at all is reported. A slow machine may take longer, but
  // never gets a report before the reporter's interval has passed.
  const std::string path = WriteDocFile("engine-run/short.bin", 4096);
  const std::string target = dir_.File("short.bin");
  Reports reports;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Download(Servers().http_base + path, target, &reports), SUCCESSED);
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

  EXPECT_LE(static_cast<int64_t>(reports.progress().size()), elapsed_ms / 500);
  EXPECT_LE(static_cast<int64_t>(reports.speed().size()), elapsed_ms / 1000);
  ExpectComplete(target, 4096);
}

TEST_F(RunTest, AStopBetweenAttemptsEndsTheRun) {
  struct Case {
    const char* name;
    std::string url;
    int32_t retry_times;
    // Reached once the first attempt is under way.
    std::function<bool(const LogSink&)> under_way;
    size_t requests;  // what the fault server saw
  };
  const Case cases[] = {
      // The server holds the first answer for 30 s: the attempt in progress
      // must be cut short, and no other may follow.
      {"stalled server", FaultUrl("stalled.bin?stall_before_ms=30000"), 3,
       [](const LogSink&) { return FaultLog().size() == 1; }, 1},
      // Nobody listens on port 1: attempts fail at once, many times over.
      {"unreachable server", "http://127.0.0.1:1/unreachable.bin", 1000000,
       [](const LogSink& log) { return log.Has("[weft] Fetching file size failed, retry...\n"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFaultCase();
    log_.Clear();
    engine_.SetFetchFileInfoRetryTimes(c.retry_times);
    const std::string target = dir_.File("stopped-early.bin");

    const std::shared_future<Result> run = engine_.Start(c.url, target);
    ASSERT_TRUE(WaitFor([&] { return c.under_way(log_); }));
    engine_.Stop();

    // Far less than the stall or the attempts left would take.
    ASSERT_EQ(run.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(run.get(), CANCELED);
    EXPECT_FALSE(engine_.IsDownloading());
    EXPECT_FALSE(log_.Has("[weft] Fetch file size failed.\n"));
    EXPECT_FALSE(Exists(TmpPath(target)));
    EXPECT_EQ(FaultLog().size(), c.requests);
  }
}

TEST_F(RunTest, AStopRightAfterStartIsNotLost) {
  const std::string target = dir_.File("early-stop.bin");
  engine_.SetFetchFileInfoRetryTimes(3);

  // Stop may come before the run's worker has begun or while its first
  // request waits on the stalled server; either way nothing is transferred.
  const std::shared_future<Result> run = engine_.Start(FaultUrl("early-stop.bin?stall_before_ms=30000"), target);
  engine_.Stop();

  ASSERT_EQ(run.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(run.get(), CANCELED);
  EXPECT_FALSE(engine_.IsDownloading());
  const std::vector<std::string> requests = FaultLog();
  EXPECT_LE(requests.size(), 1u);
  for (const std::string& request : requests) EXPECT_EQ(request, "HEAD");
  EXPECT_FALSE(Exists(TmpPath(target)));
  EXPECT_FALSE(Exists(target));
}

TEST_F(RunTest, AnAddressOfSpacesFailsToFetchTheFileInformation) {
  const std::string target = dir_.File("spaces.bin");

  EXPECT_EQ(Download("   ", target), FETCH_FILE_INFO_FAILED);

  EXPECT_TRUE(log_.Has("[weft] URL: .\n"));
  EXPECT_EQ(log_.Count("[weft] Fetching file size failed, retry...\n"), 2);
  EXPECT_FALSE(Exists(target));
}

TEST_F(RunTest, AStartDuringARunIsRefusedAndTheRunGoesOn) {
  // About a second at 256 KiB/s.
  const std::string target = dir_.File("busy.bin");
  const std::string other = dir_.File("other.bin");

  const std::shared_future<Result> run = engine_.Start(FaultUrl("busy.bin?rate=262144"), target);
  ASSERT_TRUE(WaitFor([&] { return engine_.IsDownloading(); }));
  EXPECT_EQ(Await(engine_.Start(FaultUrl("other.bin"), other)), ALREADY_DOWNLOADING);

  EXPECT_EQ(Await(run), SUCCESSED);
  EXPECT_FALSE(engine_.IsDownloading());
  ExpectComplete(target, 300000);
  EXPECT_FALSE(Exists(other));
  EXPECT_EQ(FaultLog(), (std::vector<std::string>{"HEAD", "GET bytes=0-299999"}));
}

}  // namespace
}  // namespace weft::run_testing
