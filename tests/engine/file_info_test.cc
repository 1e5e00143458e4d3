// What the run learns from the file-information request, seen from outside:
// its log lines, the requests the servers received and how the file is then
// downloaded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/run_test_support.h"

namespace weft::run_testing {
namespace {

using FileInfoTest = EngineRunTest;

struct HeaderCase {
  const char* name;
  const char* query;     // what the fault server sends, see cases/README
  const char* size_line;
  const char* md5_line;
  bool single_stream;    // one open-ended transfer instead of byte ranges
  Result result;
  int64_t size;          // bytes of a completed target
};

TEST_F(FileInfoTest, ReadsTheHeadersOfTheAnswer) {
  const HeaderCase cases[] = {
      {"length", "?size=1234", "[weft] File size: 1234.\n", "[weft] Content MD5: .\n", false, SUCCESSED, 1234},
      {"ranges none", "?accept_ranges=none", "[weft] File size: 300000.\n", "[weft] Content MD5: .\n", true,
       SUCCESSED, 300000},
      {"ranges NONE", "?accept_ranges=NONE", "[weft] File size: 300000.\n", "[weft] Content MD5: .\n", true,
       SUCCESSED, 300000},
      {"ranges nones", "?accept_ranges=nones", "[weft] File size: 300000.\n", "[weft] Content MD5: .\n", false,
       SUCCESSED, 300000},
      // Without a length and without a digest to check, nobody can tell
      // whether the file is whole.
      {"no length", "?content_length=omit", "[weft] File size: -1.\n", "[weft] Content MD5: .\n", true,
       NOT_CLEARLY_RESULT, 0},
      {"md5", "?header=Content-MD5%3A%20abc", "[weft] File size: 300000.\n", "[weft] Content MD5: abc.\n", false,
       SUCCESSED, 300000},
      // A colon without a space does not separate a name from a value.
      {"no space", "?header=X-Odd%3Avalue&header=Content-MD5%3Aabc", "[weft] File size: 300000.\n",
       "[weft] Content MD5: .\n", false, SUCCESSED, 300000},
      {"status 350", "?head.status=350", "[weft] File size: 300000.\n", "[weft] Content MD5: .\n", false, SUCCESSED,
       300000},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFaultCase();
    log_.Clear();
    const std::string target = dir_.File(std::string("header-") + c.name + ".bin");

    EXPECT_EQ(Download(FaultUrl(std::string("file.bin") + c.query), target), c.result);

    EXPECT_TRUE(log_.Has(c.size_line));
    EXPECT_TRUE(log_.Has(c.md5_line));
    EXPECT_TRUE(log_.Has("[weft] Redirect URL: .\n"));
    const std::vector<std::string> requests = FaultLog();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "HEAD");
    if (c.single_stream) {
      EXPECT_TRUE(log_.Has("[weft] Slice<0>, Range: 0-INFINITE.\n"));
      EXPECT_EQ(requests, (std::vector<std::string>{"HEAD", "GET"}));
    } else {
      EXPECT_TRUE(log_.Has("[weft] Slice<1>, Range: 0-" + std::to_string(c.size - 1) + ".\n"));
    }
    if (c.result == SUCCESSED) ExpectComplete(target, c.size);
  }
}

TEST_F(FileInfoTest, TheLastAnswerOfARedirectChainGivesTheLength) {
  // The 302s carry lengths of their own; the file's comes last.
  const std::string path = kestrune::testing::WriteDocFile("engine-run/redirected.bin", 5000);
  const std::string target = dir_.File("redirected.bin");

  EXPECT_EQ(Download(Servers().http_base + "/redirect/3" + path.substr(6), target), SUCCESSED);

  EXPECT_TRUE(log_.Has("[weft] File size: 5000.\n"));
  ExpectComplete(target, 5000);
}

TEST_F(FileInfoTest, AFailedAnswerIsLoggedAndRetried) {
  engine_.SetFetchFileInfoRetryTimes(3);
  const std::string target = dir_.File("missing.bin");

  EXPECT_EQ(Download(FaultUrl("missing.bin?status=404"), target), FETCH_FILE_INFO_FAILED);

  // One attempt and three more, each followed by the retry line.
  EXPECT_EQ(FaultLog(), std::vector<std::string>(4, "HEAD"));
  EXPECT_EQ(log_.Count("[weft] HTTP response code error, code: 404.\n"), 4);
  EXPECT_EQ(log_.Count("[weft] Fetching file size failed, retry...\n"), 4);
  EXPECT_TRUE(log_.Has("[weft] Fetch file size failed.\n"));
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(Exists(TmpPath(target)));
  EXPECT_FALSE(Exists(IndexPath(target)));
}

TEST_F(FileInfoTest, ALaterAttemptThatSucceedsCarriesOn) {
  engine_.SetFetchFileInfoRetryTimes(3);
  const std::string target = dir_.File("flaky.bin");

  EXPECT_EQ(Download(FaultUrl("flaky.bin?head.fail_first=2&head.fail_with=503"), target), SUCCESSED);

  EXPECT_EQ(log_.Count("[weft] HTTP response code error, code: 503.\n"), 2);
  const std::vector<std::string> requests = FaultLog();
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 3), std::vector<std::string>(3, "HEAD"));
  ExpectComplete(target, 300000);
}

TEST_F(FileInfoTest, WithoutTheHeadMethodTheBodyIsFetchedAndThrownAway) {
  // This server refuses HEAD, so only a GET can succeed.
  const std::string url = FaultUrl("no-head.bin?head.status=405");
  const std::string target = dir_.File("no-head.bin");

  EXPECT_EQ(Download(url, target), FETCH_FILE_INFO_FAILED);
  EXPECT_TRUE(log_.Has("[weft] HTTP response code error, code: 405.\n"));

  ResetFaultCase();
  ASSERT_EQ(engine_.SetUseHeadMethod(false), SUCCESSED);
  EXPECT_EQ(Download(url, target), SUCCESSED);

  // The file-information GET and the slice's ranged GET.
  EXPECT_EQ(FaultLog(), (std::vector<std::string>{"GET", "GET bytes=0-299999"}));
  ExpectComplete(target, 300000);
}

TEST_F(FileInfoTest, RequestHeadersGoOutInKeyOrder) {
  // The fault server logs the first Range header of a request. Two spellings
  // of the name sort apart ("RANGE" < "Range"), so the logged value shows
  // which line was sent first. The server answers 404, so that the run ends
  // with the file-information requests.
  ASSERT_EQ(engine_.SetRequestHeaders({{"Range", "bytes=5-9"}, {"RANGE", "bytes=0-1"}}), SUCCESSED);

  EXPECT_EQ(Download(FaultUrl("headers.bin?status=404"), dir_.File("headers.bin")), FETCH_FILE_INFO_FAILED);

  EXPECT_EQ(FaultLog(), std::vector<std::string>(2, "HEAD bytes=0-1"));
}

TEST_F(FileInfoTest, HttpsNeedsTheCertificateAuthority) {
  const std::string path = kestrune::testing::WriteDocFile("engine-run/secure.bin", 300000);
  const std::string url = Servers().https_base + path;
  const std::string target = dir_.File("secure.bin");

#if !defined(_WIN32)
  // Verification is never switched off: the test CA is unknown by default.
  // (Wine's Schannel does not verify certificates at all, so this half runs
  // in the native build only.)
  EXPECT_EQ(Download(url, target), FETCH_FILE_INFO_FAILED);
  EXPECT_TRUE(log_.HasPrefix("[weft] curl_easy_perform failed, CURLcode: 60("));
  EXPECT_FALSE(Exists(target));
#endif

  ASSERT_EQ(engine_.SetCaBundle(Servers().ca_file), SUCCESSED);
  EXPECT_EQ(Download(url, target), SUCCESSED);
  ExpectComplete(target, 300000);
}

}  // namespace
}  // namespace weft::run_testing
