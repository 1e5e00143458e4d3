/*
 * Tests how a SliceManager writes its index file and how LoadExistingSlices reads one back. The
 * index is a fixed header followed by a compact JSON body holding the sizes, the slices, the
 * temporary path, the update time and the address. The fixture builds a 20-byte, two-slice
 * download, and Body gives the JSON such an index should hold so that table cases can edit it. The
 * tests check the exact bytes written, a write-then-load round trip, a table of stale or broken
 * indexes, the expiry boundary, and what a failed rewrite does to the index already on disk.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core_test_support.h"
#include "slice_manager.h"

namespace weft {
namespace {

using json = nlohmann::json;
using testing::Exists;
using testing::ManagerFixture;
using testing::Pattern;
using testing::ReadAll;
using testing::WriteAll;

// The header is exactly 29 characters, the length WrittenBytes compares. Any other version string
// in it is rejected as INVALID_INDEX_FORMAT.
constexpr char kHeader[] = "WEFT:PARALLEL-FILE-INDEX(2.0)";

// Tests use ManagerFixture's options_, log_, dir_, TmpPath, IndexPath, NewManager and Sliced;
// "index" is passed to its constructor.
class IndexFileTest : public ::testing::Test, public ManagerFixture {
 protected:
  IndexFileTest() : ManagerFixture("index") {}

  // Slices 1:[0,9] with 4 bytes on disk and 2:[10,19] with none.
  std::shared_ptr<SliceManager> Downloading() {
    // A fixed slice size of 10 over 20 bytes gives exactly the two slices [0,9] and [10,19].
    auto manager = Sliced(20, SLICE_POLICY_FIXED_SIZE, 10);
    const std::string bytes = Pattern(0, 4);
    // Four bytes go into the first slice so that the two slices differ in capacity. Returning
    // nullptr on failure lets callers stop with ASSERT_TRUE.
    if (!manager || !manager->slices()[0]->OnNewData(bytes.data(), 4)) return nullptr;
    return manager;
  }

  // What such a download's index holds, written at `update_time`.
  json Body(int64_t update_time) const {
    // Keys are listed in sorted order, the order dump() emits. Unlike a freshly written index, the
    // second slice here claims all 10 bytes, so loading this body yields one complete slice.
    return json{
        {"content_md5", ""},
        {"file_size", 20},
        {"redirect_url", ""},
        {"slices", json::array({json{{"begin", 0}, {"capacity", 4}, {"end", 9}, {"index", 1}},
                                json{{"begin", 10}, {"capacity", 10}, {"end", 19}, {"index", 2}}})},
        {"target_tmp_file_path", TmpPath()},
        {"update_time", update_time},
        {"url", options_.url},
    };
  }
};

TEST_F(IndexFileTest, PathBesideTheTarget) {
  EXPECT_EQ(NewManager()->index_file_path(), IndexPath());
}

TEST_F(IndexFileTest, WrittenBytes) {
  options_.url = "http://127.0.0.1:9/caf\xc3\xa9.bin";  // non-ASCII stays as it is
  auto manager = Downloading();
  ASSERT_TRUE(manager);
  // The write is bracketed by two clock reads, so the stored time is checked as a range rather
  // than an exact value.
  const int64_t before = std::time(nullptr);
  ASSERT_TRUE(manager->UpdateIndexFile());
  const int64_t after = std::time(nullptr);

  const std::string text = ReadAll(IndexPath());
  ASSERT_EQ(text.compare(0, 29, kHeader), 0);
  // Reads the update time back from the digits between its key and the next comma; the expected
  // text is then built with that same value.
  const std::string time_key = "\"update_time\":";
  const size_t at = text.find(time_key);
  ASSERT_NE(at, std::string::npos);
  const size_t digits = at + time_key.size();
  const size_t digits_end = text.find(',', digits);
  const int64_t update_time = std::stoll(text.substr(digits, digits_end - digits));
  EXPECT_GE(update_time, before);
  EXPECT_LE(update_time, after);

  // Expected output is compact, with no spaces and sorted keys. Slice 2 shows capacity 0 because
  // nothing was written to it. The temporary path goes through dump() so that any backslashes in
  // it come out escaped.
  const std::string expected =
      std::string(kHeader) +
      "{\"content_md5\":\"\",\"file_size\":20,\"redirect_url\":\"\",\"slices\":[{\"begin\":0,\"capacity\":4,\"end\":9,"
      "\"index\":1},{\"begin\":10,\"capacity\":0,\"end\":19,\"index\":2}],\"target_tmp_file_path\":" +
      json(TmpPath()).dump() + ",\"update_time\":" + std::to_string(update_time) +
      ",\"url\":\"http://127.0.0.1:9/caf\xc3\xa9.bin\"}";
  EXPECT_EQ(text, expected);
  // The staging file is gone after a successful write.
  EXPECT_FALSE(Exists(IndexPath() + ".tmp"));
}

TEST_F(IndexFileTest, RoundTrip) {
  auto writer = Downloading();
  ASSERT_TRUE(writer);
  const std::string rest = Pattern(10, 10);
  // The second slice gets all 10 of its bytes, starting at offset 10, so it should load as
  // completed.
  ASSERT_TRUE(writer->slices()[1]->OnNewData(rest.data(), 10));
  writer->set_content_md5("d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_TRUE(writer->UpdateIndexFile());
  writer->ReleaseAll();

  auto reader = NewManager();
  ASSERT_EQ(reader->LoadExistingSlices(20, "D41D8CD98F00B204E9800998ECF8427E"), SUCCESSED);
  EXPECT_TRUE(log_.Has("[weft] Load exist slice success.\n"));
  // Each slice is logged as "<index> [begin~end] (length), Disk: capacity, Buffer: 0", with \r\n
  // between slices.
  EXPECT_TRUE(log_.Has("<1> [0~9] (10), Disk: 4, Buffer: 0\r\n<2> [10~19] (10), Disk: 10, Buffer: 0\r\n"));
  ASSERT_EQ(reader->slices().size(), 2u);
  // A partly filled slice is waiting again; a full one is completed and will not be fetched.
  EXPECT_EQ(reader->slices()[0]->status(), SLICE_WAITING);
  EXPECT_EQ(reader->slices()[1]->status(), SLICE_COMPLETED);
  EXPECT_EQ(reader->file_size(), 20);
  EXPECT_EQ(reader->content_md5(), "D41D8CD98F00B204E9800998ECF8427E");
  ASSERT_TRUE(reader->target_file());
  // The reopened file is the temporary one, not the final target.
  EXPECT_EQ(reader->target_file()->path(), TmpPath());
  // The reopened temporary file takes writes at once.
  EXPECT_EQ(reader->target_file()->Write(4, "x", 1), 1);
}

TEST_F(IndexFileTest, StaleOrBrokenIndexes) {
  // The 10-byte file stands for a truncated temporary file, half of the recorded size of 20.
  // TmpPath gets the full 20 zero bytes.
  const std::string short_tmp = dir_.File("short.weft");
  const std::string tmp_bytes(20, '\0');
  struct Case {
    const char* name;
    std::function<void(json&)> edit;            // applied to a valid body
    std::optional<std::string> raw;             // whole file instead of header + body
    std::function<void(Options&)> configure;
    int64_t file_size;
    std::string content_md5;
    Result expected;
    std::string log_line;                       // exact line, or prefix ending in ": "
  };
  // Taken once, so each expiry case sets its age relative to the same moment: 3599 seconds passes
  // with a limit of 3600, and 3601 fails.
  const int64_t now = std::time(nullptr);
  // A zero byte ends the body and anything after it is ignored, but any other trailing text is
  // rejected. With the default options, a week-old index still loads and a digest that appeared
  // later is not compared.
  const Case cases[] = {
      {"no index", nullptr, std::string(), nullptr, 20, "", OPEN_INDEX_FILE_FAILED, ""},
      {"ten bytes", nullptr, std::string("WEFT:PARAL"), nullptr, 20, "", INVALID_INDEX_FORMAT, ""},
      {"header differs", nullptr, "WEFT:PARALLEL-FILE-INDEX(2.1)" + Body(now).dump(), nullptr, 20, "",
       INVALID_INDEX_FORMAT, ""},
      {"header only", nullptr, std::string(kHeader), nullptr, 20, "", INVALID_INDEX_FORMAT,
       "[weft] Load exist slice exception: "},
      {"text after the body", nullptr, kHeader + Body(now).dump() + "{}", nullptr, 20, "", INVALID_INDEX_FORMAT,
       "[weft] Load exist slice exception: "},
      {"body ends at a zero byte", nullptr, kHeader + Body(now).dump() + std::string(1, '\0') + "junk", nullptr, 20,
       "", SUCCESSED, "[weft] Load exist slice success.\n"},
      {"a week old never expires", [&](json& b) { b["update_time"] = now - 7 * 86400; }, {}, nullptr, 20, "",
       SUCCESSED, ""},
      {"within the expiry time", [&](json& b) { b["update_time"] = now - 3599; }, {},
       [](Options& o) { o.tmp_file_expired_time = 3600; }, 20, "", SUCCESSED, ""},
      {"past the expiry time", [&](json& b) { b["update_time"] = now - 3601; }, {},
       [](Options& o) { o.tmp_file_expired_time = 3600; }, 20, "", TMP_FILE_EXPIRED, ""},
      {"written in the future", [&](json& b) { b["update_time"] = now + 1000; }, {},
       [](Options& o) { o.tmp_file_expired_time = 0; }, 20, "", SUCCESSED, ""},
      {"size changed", nullptr, {}, nullptr, 21, "", TMP_FILE_EXPIRED,
       "[weft] File size has changed, tmp file expired: 20 -> 21.\n"},
      {"md5 differs in case only", [](json& b) { b["content_md5"] = "ABCDEF"; }, {},
       [](Options& o) { o.content_md5_enabled = true; }, 20, "abcdef", SUCCESSED, ""},
      {"md5 appeared, checked", nullptr, {}, [](Options& o) { o.content_md5_enabled = true; }, 20, "abcdef",
       TMP_FILE_EXPIRED, "[weft] Content md5 has changed, tmp file expired:  -> abcdef.\n"},
      {"md5 appeared, unchecked", nullptr, {}, nullptr, 20, "abcdef", SUCCESSED, ""},
      {"temporary file gone", [&](json& b) { b["target_tmp_file_path"] = dir_.File("gone.weft"); }, {}, nullptr, 20,
       "", TMP_FILE_CANNOT_RW, ""},
      {"temporary file truncated", [&](json& b) { b["target_tmp_file_path"] = short_tmp; }, {}, nullptr, 20, "",
       TMP_FILE_SIZE_ERROR, ""},
      {"unknown size never resumes", [](json& b) { b["file_size"] = -1; }, {}, nullptr, -1, "", TMP_FILE_SIZE_ERROR,
       ""},
      {"other url", [](json& b) { b["url"] = "http://127.0.0.1:9/b.bin"; }, {}, nullptr, 20, "", URL_DIFFERENT, ""},
      {"other final address, checked", [](json& b) { b["redirect_url"] = "http://127.0.0.1:9/c.bin"; }, {}, nullptr,
       20, "", REDIRECT_URL_DIFFERENT, ""},
      {"other final address, unchecked", [](json& b) { b["redirect_url"] = "http://127.0.0.1:9/c.bin"; }, {},
       [](Options& o) { o.redirected_url_check_enabled = false; }, 20, "", SUCCESSED, ""},
      {"slice lacks capacity", [](json& b) { b["slices"][1].erase("capacity"); }, {}, nullptr, 20, "",
       INVALID_INDEX_FORMAT, "[weft] Load exist slice exception: "},
      {"begin is a string", [](json& b) { b["slices"][0]["begin"] = "0"; }, {}, nullptr, 20, "", INVALID_INDEX_FORMAT,
       "[weft] Load exist slice exception: "},
      {"end is a boolean", [](json& b) { b["slices"][0]["end"] = true; }, {}, nullptr, 20, "", INVALID_INDEX_FORMAT,
       "[weft] Load exist slice exception: "},
      {"update time is a string", [&](json& b) { b["update_time"] = std::to_string(now); }, {}, nullptr, 20, "",
       INVALID_INDEX_FORMAT, "[weft] Load exist slice exception: "},
      {"url missing", [](json& b) { b.erase("url"); }, {}, nullptr, 20, "", INVALID_INDEX_FORMAT,
       "[weft] Load exist slice exception: "},
      {"slices not a list", [](json& b) { b["slices"] = json::object(); }, {}, nullptr, 20, "", INVALID_INDEX_FORMAT,
       "[weft] Load exist slice exception: "},
      {"body not an object", nullptr, kHeader + std::string("[1,2]"), nullptr, 20, "", INVALID_INDEX_FORMAT,
       "[weft] Load exist slice exception: "},
      {"index is a boolean, capacity a fraction",
       [](json& b) {
         b["slices"][0]["index"] = true;
         b["slices"][0]["capacity"] = 4.7;
       },
       {}, nullptr, 20, "", SUCCESSED, ""},
      {"no slices member", [](json& b) { b.erase("slices"); }, {}, nullptr, 20, "", SUCCESSED, ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the default expiry, digest and redirect settings, so a previous case's
    // configure cannot carry over.
    Options defaults;
    options_.tmp_file_expired_time = defaults.tmp_file_expired_time;
    options_.content_md5_enabled = defaults.content_md5_enabled;
    options_.redirected_url_check_enabled = defaults.redirected_url_check_enabled;
    if (c.configure) c.configure(options_);
    // Both temporary files and the index are remade every case, because earlier cases point at
    // them and the "no index" case needs no index at all.
    WriteAll(TmpPath(), tmp_bytes);
    WriteAll(short_tmp, std::string(10, '\0'));
    testing::fs::remove(testing::FromUtf8(IndexPath()));
    if (c.raw) {
      if (!c.raw->empty()) WriteAll(IndexPath(), *c.raw);
    } else {
      json body = Body(now);
      if (c.edit) c.edit(body);
      WriteAll(IndexPath(), kHeader + body.dump());
    }
    log_.Clear();

    auto manager = NewManager();
    manager->set_file_size(77);
    EXPECT_EQ(manager->LoadExistingSlices(c.file_size, c.content_md5), c.expected);
    if (!c.log_line.empty()) {
      if (c.log_line.back() == ' ') {
        EXPECT_TRUE(log_.HasPrefix(c.log_line));
      } else {
        EXPECT_TRUE(log_.Has(c.log_line));
      }
    }
    if (c.expected == SUCCESSED) {
      EXPECT_EQ(manager->file_size(), c.file_size);
      ASSERT_TRUE(manager->target_file());
      // Only these two cases need checks on the loaded slices, so they are picked out by name.
      if (std::string(c.name) == "index is a boolean, capacity a fraction") {
        ASSERT_EQ(manager->slices().size(), 2u);
        EXPECT_EQ(manager->slices()[0]->index(), 1);
        EXPECT_EQ(manager->slices()[0]->capacity(), 4);
      }
      if (std::string(c.name) == "no slices member") {
        EXPECT_TRUE(manager->slices().empty());
      }
    } else {
      // A failed load leaves the manager as it was.
      EXPECT_EQ(manager->file_size(), 77);
      EXPECT_FALSE(manager->target_file());
      EXPECT_TRUE(manager->slices().empty());
      if (c.log_line.empty()) {
        // The streamed first line is evaluated only when the check fails, which is exactly when
        // there is a line to show.
        EXPECT_TRUE(log_.Lines().empty()) << log_.Lines()[0];
      }
    }
    // Released before the next case rewrites the same files.
    manager->ReleaseAll();
  }
}

// An index exactly as old as the limit still loads, so the age test is strictly greater than.
TEST_F(IndexFileTest, ExpiryBoundaryResumes) {
  options_.tmp_file_expired_time = 3600;
  WriteAll(TmpPath(), std::string(20, '\0'));
  // Exactly 3600 seconds old still resumes; repeated only when the clock
  // ticked between writing and loading.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t now = std::time(nullptr);
    WriteAll(IndexPath(), kHeader + Body(now - 3600).dump());
    auto manager = NewManager();
    const Result result = manager->LoadExistingSlices(20, "");
    // If the second changed after now was read, the real age was 3601, and the attempt says
    // nothing about the boundary.
    if (std::time(nullptr) != now) continue;
    EXPECT_EQ(result, SUCCESSED);
    return;
  }
  GTEST_SKIP() << "the clock kept ticking";
}

TEST_F(IndexFileTest, ReplacedOnlyWhenTheNewOneIsComplete) {
  auto manager = Downloading();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->UpdateIndexFile());
  const std::string first = ReadAll(IndexPath());

  // The new index cannot be staged: the old one stays whole.
  const auto staging = testing::FromUtf8(IndexPath() + ".tmp");
  // A non-empty directory at the staging path keeps the new index from being written there, and it
  // cannot simply be removed either.
  testing::fs::create_directories(staging / "busy");
  const std::string more = Pattern(4, 2);
  // Two more bytes raise slice 1's capacity to 6, so the later index can be told apart from the
  // first one.
  ASSERT_TRUE(manager->slices()[0]->OnNewData(more.data(), 2));
  EXPECT_FALSE(manager->UpdateIndexFile());
  EXPECT_EQ(ReadAll(IndexPath()), first);

  testing::fs::remove_all(staging);
  ASSERT_TRUE(manager->UpdateIndexFile());
  EXPECT_NE(ReadAll(IndexPath()).find("\"capacity\":6"), std::string::npos);
  EXPECT_FALSE(Exists(IndexPath() + ".tmp"));
}

TEST_F(IndexFileTest, UnwritableStateLeavesNoIndex) {
  auto manager = Downloading();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->UpdateIndexFile());
  // The manager already exists, yet this changed address still reaches its next write. dump()
  // cannot encode the 0xff byte.
  options_.url = "http://127.0.0.1:9/\xff.bin";  // not UTF-8: cannot be written as JSON
  EXPECT_FALSE(manager->UpdateIndexFile());
  // The failed write removes the earlier, valid index as well, so a later load finds none.
  EXPECT_FALSE(Exists(IndexPath()));
  EXPECT_FALSE(Exists(IndexPath() + ".tmp"));
  auto reader = NewManager();
  EXPECT_EQ(reader->LoadExistingSlices(20, ""), OPEN_INDEX_FILE_FAILED);
}

}  // namespace
}  // namespace weft
