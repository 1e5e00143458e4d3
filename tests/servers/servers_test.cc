// Checks the test servers themselves, as far as the other tests lean on
// them: nginx serves exact ranges over HTTP and verified HTTPS, and the fault
// server plays its cases and logs what it was asked.

#include "servers/servers.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestrune::testing {
namespace {

// Outcome of one fetch. The body keeps whatever bytes arrived even when the transfer failed, so
// short bodies can be inspected.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

size_t Append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// An empty range sends no Range header. Redirects are followed, and HTTPS peers are verified
// against the test CA, so an https_base fetch succeeds only when the certificate chains to
// ca_file.
Reply Fetch(const std::string& url, const std::string& range) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  Reply reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, TestServers::Get().ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  if (!range.empty()) curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  reply.code = curl_easy_perform(curl.get());
  // The status stays 0 when no response header arrived.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

TEST(PatternBytes, FollowsTheFormulaAcrossThePeriod) {
  // Offsets 0, 1 and 2 give 3, 3+7 = 10 and 17, that is 0x03 0x0a 0x11.
  EXPECT_EQ(PatternBytes(0, 3), std::string("\x03\x0a\x11"));
  // Offset 250 gives 247 (0xf7), and the next byte wraps past 251 back to 3.
  EXPECT_EQ(PatternBytes(250, 2), std::string("\xf7\x03"));
  // Starting at an offset must equal slicing the pattern built from offset zero.
  EXPECT_EQ(PatternBytes(1000, 10), PatternBytes(0, 1010).substr(1000));
}

TEST(Sha256Hex, MatchesTheKnownDigest) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Nginx, ServesExactRangesOverHttpAndVerifiedHttps) {
  const TestServers& servers = TestServers::Get();
  const std::string path = WriteDocFile("servers_test/range.bin", 100000);
  for (const std::string& base : {servers.http_base, servers.https_base}) {
    SCOPED_TRACE(base);
    const Reply part = Fetch(base + path, "1000-1999");
    ASSERT_EQ(part.code, CURLE_OK) << curl_easy_strerror(part.code);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, PatternBytes(1000, 1000));
    // substr(6) drops the leading "/files", so the redirect route gets the rest of the path; with
    // redirects followed, the body must still be the whole file.
    const Reply whole = Fetch(base + "/redirect/3" + path.substr(6), "");
    ASSERT_EQ(whole.code, CURLE_OK) << curl_easy_strerror(whole.code);
    EXPECT_EQ(Sha256Hex(whole.body), Sha256Hex(PatternBytes(0, 100000)));
  }
}

struct FaultCase {
  const char* name;
  const char* range;
  bool completes;  // a reset may also show as a short body, depending on the socket layer
  long status;
  int64_t first;  // first pattern byte of a complete body
  int64_t size;
};

TEST(FaultServer, PlaysItsCasesAndLogsTheRanges) {
  // ignore-range answers 200 with the whole 300000-byte file despite the range, shifted-range
  // answers 206 with bytes from 200 instead of 100, and cut-short and reset-mid-body end their
  // transfers early.
  const FaultCase cases[] = {
      {"plain", "100-199", true, 206, 100, 100},
      {"ignore-range", "100-199", true, 200, 0, 300000},
      {"shifted-range", "100-199", true, 206, 200, 100},
      {"cut-short", "", false, 200, 0, 0},
      {"reset-mid-body", "0-99999", false, 206, 0, 0},
      {"not-found", "", true, 404, 0, 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The "~servers_test" suffix gives this test a log and counters of its own, so other processes
    // sharing the fault server cannot spoil the single-entry log check.
    const std::string instance = std::string(c.name) + "~servers_test";
    ResetFault(instance);
    const Reply reply = Fetch(TestServers::Get().fault_base + "/case/" + instance + "/file.bin", c.range);
    EXPECT_EQ(reply.code == CURLE_OK, c.completes) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status);
    if (c.completes && c.size > 0) {
      EXPECT_EQ(reply.body, PatternBytes(c.first, c.size));
    }
    // An empty range means no Range header, which the server logs as plain "GET".
    const std::string expected = std::string(c.range).empty() ? "GET" : std::string("GET bytes=") + c.range;
    EXPECT_EQ(FaultRequests(instance), std::vector<std::string>{expected});
  }
}

TEST(FaultServer, FailsTheFirstRequestsOfAnInstanceUntilItsReset) {
  // Two instances of one case show that the failure counters are kept per instance.
  const std::string name = "fail-first~servers_test";
  const std::string other = "fail-first~servers_test_other";
  ResetFault(name);
  ResetFault(other);
  const std::string url = TestServers::Get().fault_base + "/case/" + name + "?size=1000";
  EXPECT_NE(Fetch(url, "").code, CURLE_OK);
  EXPECT_NE(Fetch(url, "").code, CURLE_OK);
  // The first two requests of the instance failed; the third goes through.
  EXPECT_EQ(Fetch(url, "").code, CURLE_OK);
  // The other instance keeps its own count, so its first request still fails.
  EXPECT_NE(Fetch(TestServers::Get().fault_base + "/case/" + other, "").code, CURLE_OK);
  ResetFault(name);
  // After the reset the count starts over, so the next request fails again.
  EXPECT_NE(Fetch(url, "").code, CURLE_OK);
  // The reset also emptied this instance's log, leaving only the request made since; the other
  // instance logged its single request.
  EXPECT_EQ(FaultRequests(name).size(), 1u);
  EXPECT_EQ(FaultRequests(other).size(), 1u);
}

}  // namespace
}  // namespace kestrune::testing
