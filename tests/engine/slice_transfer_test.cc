// Slices transferring real bytes from nginx and the fault server, driven by
// a small multi-transfer loop that settles each finished slice as the run
// does. The point of the fault cases: a faulty answer may cost a transfer,
// but never puts a wrong byte into the temporary file.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "servers/servers.h"
#include "slice_manager.h"

namespace weft {
namespace {

using kestrune::testing::FaultRequests;
using kestrune::testing::Sha256Hex;
using kestrune::testing::TestServers;
using kestrune::testing::WriteDocFile;
using testing::ManagerFixture;
using testing::Multi;
using testing::Pattern;
using testing::ReadAll;

// Runs every transfer on `multi` to its end. Each finished slice gets the
// status the run would give it and is stopped; the transfer results are
// returned by slice index.
std::map<int32_t, CURLcode> Drive(CURLM* multi, SliceManager& manager) {
  std::map<int32_t, CURLcode> results;
  // Only a guard against a hung server; no test depends on timing.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int running = 1;
  while (running > 0 && std::chrono::steady_clock::now() < give_up) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode code = message->data.result;
      auto slice = manager.FindSliceByHandle(message->easy_handle);
      if (!slice) continue;
      results[slice->index()] = code;
      if (code != CURLE_OK) {
        slice->set_status(SLICE_FAILED);
        slice->IncreaseFailedTimes();
      } else if (slice->IsCompleted()) {
        slice->set_status(SLICE_COMPLETED);
      } else if (slice->end() == -1) {
        slice->set_status(SLICE_ENDED_UNKNOWN_SIZE);
      } else {
        slice->set_status(SLICE_FAILED);
        slice->IncreaseFailedTimes();
      }
      slice->Stop(multi);
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
  return results;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Forgets the fault server's log of one case (the other cases' logs belong
// to other tests that may run at the same time).
void ResetFaultCase(const std::string& name) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string url = TestServers::Get().fault_base + "/reset/" + name;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
}

class SliceTransferTest : public ::testing::Test, public ManagerFixture {
 protected:
  SliceTransferTest() : ManagerFixture("transfer") {}

  // What the temporary file must hold when each slice kept exactly the
  // bytes it counts: the file's own bytes there, zeros everywhere else.
  std::string Expected(const SliceManager& manager, int64_t file_size) const {
    std::string expected(static_cast<size_t>(file_size), '\0');
    for (const auto& slice : manager.slices()) {
      const std::string kept = Pattern(slice->begin(), slice->capacity());
      expected.replace(static_cast<size_t>(slice->begin()), kept.size(), kept);
    }
    return expected;
  }
};

TEST_F(SliceTransferTest, ParallelSlicesFromNginx) {
  const TestServers& servers = TestServers::Get();
  constexpr int64_t kSize = 300001;
  const std::string path = WriteDocFile("engine-core/slices.bin", kSize);
  const std::string content = Pattern(0, kSize);
  struct Case {
    const char* name;
    std::string url;
    std::string redirect_url;
    std::string ca_bundle;
  } cases[] = {
      {"http", servers.http_base + path, "", ""},
      {"http through two redirects", servers.http_base + "/redirect/2" + path.substr(6), "", ""},
      {"recorded final address", servers.http_base + "/files/not-there.bin", servers.http_base + path, ""},
      {"https with our authority", servers.https_base + path, "", servers.ca_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.url = c.url;
    options_.ca_bundle = c.ca_bundle;
    options_.hash_type = HASH_SHA256;
    options_.hash_value = Sha256Hex(content);
    testing::fs::remove(testing::FromUtf8(options_.target_file_path));
    auto manager = Sliced(kSize, SLICE_POLICY_FIXED_NUM, 3, true, c.redirect_url);
    ASSERT_TRUE(manager);
    Multi multi;
    for (const auto& slice : manager->slices()) {
      slice->set_status(SLICE_SCHEDULED);
      // A buffer smaller than what arrives at once: both write paths run.
      ASSERT_EQ(slice->Start(multi.get(), 8192, -1), SUCCESSED);
    }
    const auto results = Drive(multi.get(), *manager);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& [index, code] : results) {
      EXPECT_EQ(code, CURLE_OK) << index << ": " << curl_easy_strerror(code);
    }
    for (const auto& slice : manager->slices()) {
      EXPECT_EQ(slice->status(), SLICE_COMPLETED);
    }

    ASSERT_EQ(manager->FinishDownload(true, multi.get()), SUCCESSED);
    EXPECT_TRUE(ReadAll(options_.target_file_path) == content);
    manager->ReleaseAll();
  }
}

// A certificate authority that has signed nothing the test servers use.
constexpr char kUnrelatedAuthority[] = R"(-----BEGIN CERTIFICATE-----
MIIBrTCCAVOgAwIBAgIUW62K/p1FEzodmYj0XzD+96WqQSQwCgYIKoZIzj0EAwIw
IzEhMB8GA1UEAwwYVW5yZWxhdGVkIFRlc3QgQXV0aG9yaXR5MCAXDTI2MTIxNjEx
MTM0OVoYDzIxMjYxMTIyMTExMzQ5WjAjMSEwHwYDVQQDDBhVbnJlbGF0ZWQgVGVz
dCBBdXRob3JpdHkwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAATTTjjUhzOXmONK
J11PDTSFeebBs9PzfJ+t4EgSgZzpvAmfUOsX8NEir+JGdGbz8+kSS0eKg/VpBik4
duhCGcfXo2MwYTAdBgNVHQ4EFgQUnFJ/xvsxCYW7yah00W1TeFwQzoMwHwYDVR0j
BBgwFoAUnFJ/xvsxCYW7yah00W1TeFwQzoMwDwYDVR0TAQH/BAUwAwEB/zAOBgNV
HQ8BAf8EBAMCAQYwCgYIKoZIzj0EAwIDSAAwRQIhAJiBu/qUWum7tXCXRL2I/Ae4
5uIn2980jX3mzXs6XYXmAiBhPz7jvicGQ6MgABniDt1Pgc6ckL479BT4gyAscEgB
nA==
-----END CERTIFICATE-----
)";

TEST_F(SliceTransferTest, CertificateIsVerified) {
  const TestServers& servers = TestServers::Get();
  options_.url = servers.https_base + WriteDocFile("engine-core/tls.bin", 5000);
  options_.ca_bundle = dir_.File("unrelated-ca.pem");
  testing::WriteAll(options_.ca_bundle, kUnrelatedAuthority);
  auto manager = Sliced(5000, SLICE_POLICY_AUTO, 0);
  ASSERT_TRUE(manager);
  Multi multi;
  ASSERT_EQ(manager->slices()[0]->Start(multi.get(), 0, -1), SUCCESSED);
  const auto results = Drive(multi.get(), *manager);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.at(1), CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(results.at(1));
  EXPECT_EQ(manager->TotalDownloaded(), 0);
}

TEST_F(SliceTransferTest, RestartResumesAfterTheBytesOnDisk) {
  const TestServers& servers = TestServers::Get();
  ResetFaultCase("slice-resume");
  options_.url = servers.fault_base + "/case/slice-resume/file.bin";
  options_.uncompleted_slice_save_policy = KEEP_UNCOMPLETED;
  auto manager = Sliced(1000, SLICE_POLICY_FIXED_SIZE, 100);
  ASSERT_TRUE(manager);
  auto slice = manager->slices()[1];  // bytes 100..199; every answer stops after 40 bytes

  Multi multi;
  std::vector<CURLcode> codes;
  while (slice->status() != SLICE_COMPLETED && codes.size() < 5) {
    slice->set_status(SLICE_SCHEDULED);
    ASSERT_EQ(slice->Start(multi.get(), 16, -1), SUCCESSED);
    codes.push_back(Drive(multi.get(), *manager).at(2));
  }
  EXPECT_EQ(codes, (std::vector<CURLcode>{CURLE_PARTIAL_FILE, CURLE_PARTIAL_FILE, CURLE_OK}));
  EXPECT_EQ(FaultRequests("slice-resume"),
            (std::vector<std::string>{"GET bytes=100-199", "GET bytes=140-199", "GET bytes=180-199"}));
  EXPECT_TRUE(log_.Has("[weft] Slice<2>, Range: 140-199.\n"));
  EXPECT_EQ(slice->failed_times(), 2);
  EXPECT_TRUE(ReadAll(TmpPath()) == Expected(*manager, 1000));
  EXPECT_EQ(slice->capacity(), 100);
}

TEST_F(SliceTransferTest, FaultyAnswersNeverReachTheFile) {
  const TestServers& servers = TestServers::Get();
  constexpr int64_t kSize = 300000;
  constexpr int kAnyFailure = -1;
  struct Case {
    const char* name;
    const char* target;     // below the fault server's base
    bool open_ended;        // one open-ended slice (no range support) instead of slice 2:[100000,199999]
    int64_t already_there;  // bytes of the slice on disk before the transfer
    int expected;           // a CURLcode, or kAnyFailure
    const char* log_prefix;
    int64_t expected_capacity;  // -1: not checked beyond the content
  } cases[] = {
      {"200 for a range request", "/case/ignore-range", false, 0, CURLE_WRITE_ERROR,
       "[weft] Slice<2> rejected the response: HTTP 200, Content-Range: none, expected offset 100000.\n", 0},
      {"range starting elsewhere", "/case/shifted-range", false, 0, CURLE_WRITE_ERROR,
       "[weft] Slice<2> rejected the response: HTTP 206, Content-Range: bytes 100100-", 0},
      {"the file changed size", "/case/plain?size=400000", false, 0, CURLE_WRITE_ERROR,
       "[weft] Slice<2> rejected the response: HTTP 206, Content-Range: bytes 100000-199999/400000, expected offset "
       "100000.\n",
       0},
      {"resume answered from the start", "/case/ignore-range", true, 5000, kAnyFailure, nullptr, 5000},
      {"error page", "/case/not-found", true, 0, CURLE_WRITE_ERROR,
       "[weft] Slice<0> rejected the response: HTTP 404, Content-Range: none, expected offset 0.\n", 0},
      {"body past the range", "/case/too-long?content_length=omit", false, 0, CURLE_WRITE_ERROR,
       "[weft] Slice<2> received more than its range: ", -1},
      {"body cut short", "/case/cut-short", false, 0, CURLE_PARTIAL_FILE, nullptr, 1000},
      {"reset mid-body", "/case/reset-mid-body", false, 0, kAnyFailure, nullptr, -1},
      // The one place where a whole-file answer is right.
      {"whole file for an open end from 0", "/case/plain?size=300000", true, 0, CURLE_OK, nullptr, kSize},
  };
  options_.uncompleted_slice_save_policy = KEEP_UNCOMPLETED;  // whatever arrived is kept and checked
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.url = servers.fault_base + c.target;
    log_.Clear();
    testing::fs::remove(testing::FromUtf8(TmpPath()));  // no bytes of the previous case
    auto manager = Sliced(kSize, SLICE_POLICY_FIXED_SIZE, 100000, !c.open_ended);
    ASSERT_TRUE(manager);
    auto slice = manager->slices()[c.open_ended ? 0 : 1];
    if (c.already_there > 0) {
      const std::string head = Pattern(slice->begin(), c.already_there);
      ASSERT_TRUE(slice->OnNewData(head.data(), static_cast<int32_t>(head.size())));
    }
    Multi multi;
    slice->set_status(SLICE_SCHEDULED);
    ASSERT_EQ(slice->Start(multi.get(), 65536, -1), SUCCESSED);
    const auto results = Drive(multi.get(), *manager);
    ASSERT_EQ(results.count(slice->index()), 1u);
    const CURLcode code = results.at(slice->index());
    if (c.expected == kAnyFailure) {
      EXPECT_NE(code, CURLE_OK);
    } else {
      EXPECT_EQ(code, c.expected) << curl_easy_strerror(code);
    }
    if (c.log_prefix != nullptr) {
      EXPECT_TRUE(log_.HasPrefix(c.log_prefix));
    }
    if (c.expected_capacity >= 0) {
      EXPECT_EQ(slice->capacity(), c.expected_capacity);
    }
    EXPECT_TRUE(ReadAll(TmpPath()) == Expected(*manager, kSize));
    manager->ReleaseAll();
  }
}

}  // namespace
}  // namespace weft
