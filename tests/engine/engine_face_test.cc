/*
 * Exercises Engine's public face without any successful transfer. It covers result names, option
 * defaults, how setters clamp or refuse values, and how Start reports refusals on a separate
 * thread through both its callback and its future. It also checks address trimming, repeated
 * GlobalInit and the timing of Event waits. Each test builds its own Engine, after GlobalInit has
 * run once for the suite.
 */
#include "weft/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace weft {
namespace {

using namespace std::chrono_literals;

class EngineFace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Engine::GlobalInit(); }
};

TEST_F(EngineFace, ResultNames) {
  const std::pair<int, const char*> names[] = {
      {0, "SUCCESSED"},     {1, "UNKNOWN_ERROR"},          {12, "CANCELED"},
      {20, "CREATE_TARGET_FILE_FAILED"}, {31, "FETCH_FILE_INFO_FAILED"}, {33, "NOT_CLEARLY_RESULT"},
  };
  for (const auto& [value, name] : names) EXPECT_STREQ(GetResultString(static_cast<Result>(value)), name);
  EXPECT_STREQ(GetResultString(static_cast<Result>(34)), "UNKNOWN_RESULT");
  // Values outside the named set, here 34 and −1, map to "UNKNOWN_RESULT".
  EXPECT_STREQ(GetResultString(static_cast<Result>(-1)), "UNKNOWN_RESULT");
}

TEST_F(EngineFace, OptionDefaults) {
  Engine engine;
  const Options& o = engine.options();
  EXPECT_TRUE(o.redirected_url_check_enabled);
  EXPECT_FALSE(o.content_md5_enabled);
  EXPECT_TRUE(o.use_head_method);
  EXPECT_EQ(o.thread_num, 1);
  // 20971520 is 20 × 1048576, that is 20 MiB.
  EXPECT_EQ(o.disk_cache_size, 20971520);
  EXPECT_EQ(o.max_speed, -1);
  EXPECT_EQ(o.min_speed, -1);
  EXPECT_EQ(o.min_speed_duration, 0);
  EXPECT_EQ(o.tmp_file_expired_time, -1);
  EXPECT_EQ(o.fetch_file_info_retry_times, 1);
  EXPECT_EQ(o.network_conn_timeout, 3000);
  EXPECT_EQ(o.slice_max_failed_times, 3);
  EXPECT_EQ(o.slice_policy, SLICE_POLICY_AUTO);
  EXPECT_EQ(o.slice_policy_value, 0);
  EXPECT_EQ(o.hash_verify_policy, HASH_VERIFY_ALWAYS);
  EXPECT_EQ(o.hash_type, HASH_MD5);
  EXPECT_TRUE(o.hash_value.empty());
  // The internal stop event starts set while no download is running.
  EXPECT_TRUE(o.internal_stop_event.IsSet());
  EXPECT_EQ(o.user_stop_event, nullptr);
  EXPECT_EQ(o.uncompleted_slice_save_policy, DISCARD_UNCOMPLETED);
  EXPECT_FALSE(engine.IsDownloading());
}

TEST_F(EngineFace, ThreadNumAndRetryTimes) {
  Engine engine;
  struct Case {
    int32_t in;
    Result result;
    int32_t stored;
  } cases[] = {{0, SUCCESSED, 1}, {-3, SUCCESSED, 1}, {5, SUCCESSED, 5}, {100, SUCCESSED, 100},
               {101, INVALID_THREAD_NUM, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(engine.SetThreadNum(c.in), c.result) << c.in;
    EXPECT_EQ(engine.options().thread_num, c.stored) << c.in;
  }
  EXPECT_EQ(engine.SetFetchFileInfoRetryTimes(-5), SUCCESSED);
  // A negative retry count is stored as 1 and still reported as success.
  EXPECT_EQ(engine.options().fetch_file_info_retry_times, 1);
  EXPECT_EQ(engine.SetFetchFileInfoRetryTimes(3), SUCCESSED);
  EXPECT_EQ(engine.options().fetch_file_info_retry_times, 3);
}

TEST_F(EngineFace, OtherSettersCheckTheirRanges) {
  Engine engine;
  EXPECT_EQ(engine.SetSlicePolicy(SLICE_POLICY_FIXED_SIZE, 0), INVALID_SLICE_POLICY);
  EXPECT_EQ(engine.SetSlicePolicy(static_cast<SlicePolicy>(9), 4), INVALID_SLICE_POLICY);
  EXPECT_EQ(engine.SetSlicePolicy(SLICE_POLICY_FIXED_NUM, 4), SUCCESSED);
  EXPECT_EQ(engine.options().slice_policy, SLICE_POLICY_FIXED_NUM);
  EXPECT_EQ(engine.options().slice_policy_value, 4);

  // A digest that is not valid hex of the type's length is refused.
  EXPECT_EQ(engine.SetHashVerifyPolicy(HASH_VERIFY_ALWAYS, HASH_MD5, "xyz"), INVALID_HASH_POLICY);
  EXPECT_EQ(engine.SetHashVerifyPolicy(HASH_VERIFY_ALWAYS, static_cast<HashType>(7), ""), INVALID_HASH_POLICY);
  // Eight hex digits fit CRC32, and the upper-case text is kept as given.
  EXPECT_EQ(engine.SetHashVerifyPolicy(HASH_VERIFY_ALWAYS, HASH_CRC32, "0123ABCD"), SUCCESSED);
  EXPECT_EQ(engine.options().hash_value, "0123ABCD");

  EXPECT_EQ(engine.SetNetworkConnTimeout(0), INVALID_NETWORK_CONN_TIMEOUT);
  EXPECT_EQ(engine.SetMaxSpeed(0), SUCCESSED);
  // A maximum speed of 0 is stored as −1, the default.
  EXPECT_EQ(engine.options().max_speed, -1);
  EXPECT_EQ(engine.SetMinSpeed(1000, 0), SUCCESSED);
  // A minimum speed with a zero duration is likewise stored as −1.
  EXPECT_EQ(engine.options().min_speed, -1);
  EXPECT_EQ(engine.SetDiskCacheSize(-1), SUCCESSED);
  EXPECT_EQ(engine.options().disk_cache_size, 0);
  EXPECT_EQ(engine.SetRequestHeaders({{"B", "2"}, {"A", "1"}}), SUCCESSED);
  // Headers come back ordered by name: "A" first although given second.
  EXPECT_EQ(engine.options().request_headers.begin()->first, "A");
}

TEST_F(EngineFace, RefusalsArriveOnAnotherThread) {
  struct Case {
    std::string url, path;
    Result expected;
  } cases[] = {
      {"", "a.bin", INVALID_URL},
      {"http://127.0.0.1:1/x", "dir/", INVALID_TARGET_FILE_PATH},
      {"http://127.0.0.1:1/x", "a?.bin", INVALID_TARGET_FILE_PATH},
      {"http://127.0.0.1:1/x", "a:b.bin", INVALID_TARGET_FILE_PATH},
  };
  for (const Case& c : cases) {
    Engine engine;
    // The promise captures the callback's thread, so the test can check it is not the caller's.
    std::promise<std::thread::id> called_on;
    auto future = engine.Start(c.url, c.path, [&](Result r) {
      EXPECT_EQ(r, c.expected);
      called_on.set_value(std::this_thread::get_id());
    });
    // The future carries the same result that the callback received.
    EXPECT_EQ(future.get(), c.expected) << c.url << " " << c.path;
    EXPECT_NE(called_on.get_future().get(), std::this_thread::get_id());
    EXPECT_TRUE(engine.options().url.empty()) << "a refusal must leave the options alone";
  }
}

TEST_F(EngineFace, AddressIsTrimmedOfSpacesOnly) {
  Engine engine;
  // Nothing listens on port 1: the run ends quickly after its attempts.
  auto result = engine.Start("  http://127.0.0.1:1/x.bin  ", "trimmed.bin").get();
  EXPECT_EQ(result, FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(engine.options().url, "http://127.0.0.1:1/x.bin");
  EXPECT_FALSE(engine.IsDownloading());

  result = engine.Start("   ", "spaces.bin").get();
  // An address of only spaces passes the empty check, which precedes trimming. It fails at the
  // fetch, unlike "" which gives INVALID_URL.
  EXPECT_EQ(result, FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(engine.options().url, "");
}

TEST_F(EngineFace, GlobalInitTwiceIsHarmless) {
  Engine::GlobalInit();
  // Both calls follow the suite's own call, and the test passes as long as they return.
  Engine::GlobalInit();
}

TEST(Event, WaitAndSet) {
  Event set_event(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(set_event.Wait(500));
  // Waiting on an already set event returns at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);

  Event unset_event(false);
  EXPECT_FALSE(unset_event.Wait(0));
  // Zero and negative timeouts return false at once without blocking.
  EXPECT_FALSE(unset_event.Wait(-5));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(unset_event.Wait(300));
  // A timed-out wait lasts its full time, allowing 10 ms of tolerance.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);

  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    unset_event.Set();
  });
  start = std::chrono::steady_clock::now();
  // A Set from another thread wakes the waiter well before its 5000 ms timeout.
  EXPECT_TRUE(unset_event.Wait(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
  setter.join();
  unset_event.Unset();
  EXPECT_FALSE(unset_event.IsSet());
}

}  // namespace
}  // namespace weft
