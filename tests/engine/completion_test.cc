/*
 * Checks how SliceManager decides that a download is complete, and how it finishes one.
 * CheckCompletion compares the slices' byte total with the file size and may hash the temporary
 * file according to the verification policy, a given digest or a content MD5. FinishDownload
 * flushes buffered bytes, then moves the temporary file (target + ".weft") over the target, and
 * removes the index (".weftidx") only after a successful move. Data reaches the slices through
 * OnNewData with no network at all. Whether hashing ran is read from the log sink.
 */
#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"
#include "slice_manager.h"

namespace weft {
namespace {

using testing::Exists;
using testing::ManagerFixture;
using testing::Multi;
using testing::ReadAll;
using testing::WriteAll;

constexpr char kFox[] = "The quick brown fox jumps over the lazy dog";
// The size excludes the terminating NUL of the literal.
constexpr int64_t kFoxSize = sizeof(kFox) - 1;
constexpr char kFoxMd5[] = "9e107d9d372bb6826bd81d3542a419d6";
// These are the digests the cases expect for kFox itself.
constexpr char kFoxSha256[] = "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";

class CompletionTest : public ::testing::Test, public ManagerFixture {
 protected:
  CompletionTest() : ManagerFixture("completion") {}

  // One slice holding `text` on disk; `size` is the file size the manager
  // believes in (-1: unknown, an open-ended slice).
  std::shared_ptr<SliceManager> Holding(const std::string& text, int64_t size) {
    // A fixed count of one gives a single slice over the whole file, or an open-ended one when the
    // size is −1.
    auto manager = Sliced(size, SLICE_POLICY_FIXED_NUM, 1);
    // Returning null lets each caller's ASSERT_TRUE stop the test on any setup failure.
    if (!manager || manager->slices().size() != 1) return nullptr;
    // The text is handed to the slice as if it had arrived, without any transfer.
    if (!manager->slices()[0]->OnNewData(text.data(), static_cast<int32_t>(text.size()))) return nullptr;
    return manager;
  }

  // Hashing is detected only by this log line, so callers clear the log first when earlier lines
  // could match.
  bool Hashed() const { return log_.HasPrefix("[weft] Start calculate temp file"); }
};

TEST_F(CompletionTest, BufferedBytesCountWithoutHashing) {
  options_.hash_verify_policy = HASH_VERIFY_ONLY_NO_FILESIZE;
  auto manager = Sliced(100, SLICE_POLICY_FIXED_NUM, 1);
  ASSERT_TRUE(manager);
  auto slice = manager->slices()[0];
  Multi multi;
  // This gives the slice a 50-byte buffer on a multi handle that is never performed.
  ASSERT_EQ(slice->Start(multi.get(), 50, -1), SUCCESSED);
  const std::string bytes = testing::Pattern(0, 100);
  ASSERT_TRUE(slice->OnNewData(bytes.data(), 60));       // more than the buffer: on disk
  ASSERT_TRUE(slice->OnNewData(bytes.data() + 60, 40));  // buffered
  // capacity counts only bytes already on disk: 60, not 100.
  ASSERT_EQ(slice->capacity(), 60);
  // This succeeds anyway, so the 40 buffered bytes must be counted toward the size of 100. With a
  // known size, the ONLY_NO_FILESIZE policy skips hashing.
  EXPECT_EQ(manager->CheckCompletion(true), SUCCESSED);
  EXPECT_FALSE(Hashed());

  // Finishing writes the buffer out before the move.
  slice->set_status(SLICE_COMPLETED);
  EXPECT_EQ(manager->FinishDownload(true, multi.get()), SUCCESSED);
  EXPECT_EQ(ReadAll(options_.target_file_path), bytes);
}

TEST_F(CompletionTest, ShortFileStaysUnderItsTemporaryName) {
  auto manager = Holding(testing::Pattern(0, 99), 100);
  ASSERT_TRUE(manager);
  // 99 bytes against a believed size of 100 fails whether or not verification is requested.
  EXPECT_EQ(manager->CheckCompletion(false), SLICE_DOWNLOAD_FAILED);
  EXPECT_TRUE(log_.Has("[weft] Slices total size(99) not qualified(100).\n"));

  manager->slices()[0]->set_status(SLICE_FAILED);
  // Keeping uncompleted slices is what leaves the temporary file and a rewritten index behind.
  options_.uncompleted_slice_save_policy = KEEP_UNCOMPLETED;
  EXPECT_EQ(manager->FinishDownload(true, nullptr), SLICE_DOWNLOAD_FAILED);
  EXPECT_TRUE(Exists(TmpPath()));
  EXPECT_FALSE(Exists(options_.target_file_path));
  // The index was rewritten with the final count for a later run.
  ASSERT_TRUE(Exists(IndexPath()));
  EXPECT_NE(ReadAll(IndexPath()).find("\"capacity\":99"), std::string::npos);
}

TEST_F(CompletionTest, Verification) {
  // "quick" becomes "QUICK" at offset 4: the same length, so only a hash can tell the two apart.
  const std::string corrupted = std::string(kFox).replace(4, 5, "QUICK");
  struct Case {
    const char* name;
    std::string content;
    int64_t size;  // -1: unknown
    int32_t policy;
    int32_t hash_type;
    std::string hash_value;
    std::string content_md5;
    bool content_md5_enabled;
    Result expected;
    bool hashed;
    const char* log_line;
  } cases[] = {
      {"unknown size, nothing to compare", kFox, -1, HASH_VERIFY_ALWAYS, HASH_MD5, "", "", false,
       NOT_CLEARLY_RESULT, false, nullptr},
      {"unknown size, upper-case MD5", kFox, -1, HASH_VERIFY_ONLY_NO_FILESIZE, HASH_MD5,
       "9E107D9D372BB6826BD81D3542A419D6", "", false, SUCCESSED, true, "[weft] Hash check passed.\n"},
      {"unknown size, wrong MD5", corrupted, -1, HASH_VERIFY_ONLY_NO_FILESIZE, HASH_MD5, kFoxMd5, "", false,
       HASH_VERIFY_NOT_PASS, true, "[weft] Hash check not pass.\n"},
      {"known size, only-without-size policy", corrupted, kFoxSize, HASH_VERIFY_ONLY_NO_FILESIZE, HASH_MD5, kFoxMd5,
       "", false, SUCCESSED, false, nullptr},
      {"Content-MD5 used", corrupted, kFoxSize, HASH_VERIFY_ALWAYS, HASH_MD5, "", kFoxMd5, true,
       HASH_VERIFY_NOT_PASS, true, "[weft] Temp file md5: 93b4f670978efa1ecb4b35d5c700e7c8.\n"},
      {"Content-MD5 disabled", corrupted, kFoxSize, HASH_VERIFY_ALWAYS, HASH_MD5, "", kFoxMd5, false, SUCCESSED,
       false, nullptr},
      {"SHA-256 wins over Content-MD5", kFox, kFoxSize, HASH_VERIFY_ALWAYS, HASH_SHA256, kFoxSha256,
       "00000000000000000000000000000000", true, SUCCESSED, true,
       "[weft] Temp file hash: d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592.\n"},
      {"never", corrupted, kFoxSize, HASH_VERIFY_NEVER, HASH_MD5, kFoxMd5, "", false, SUCCESSED, false, nullptr},
      {"unknown hash type", kFox, kFoxSize, HASH_VERIFY_ALWAYS, 9, kFoxMd5, "", false, CALCULATE_HASH_FAILED, true,
       "[weft] Calculate temp file hash failed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager reads these options through its pointer to options_, so each case's settings
    // must be in place before it is built.
    options_.hash_verify_policy = c.policy;
    options_.hash_type = c.hash_type;
    options_.hash_value = c.hash_value;
    options_.content_md5_enabled = c.content_md5_enabled;
    auto manager = Holding(c.content, c.size);
    ASSERT_TRUE(manager);
    manager->set_content_md5(c.content_md5);
    // Clearing drops lines logged while building the manager, so Hashed and log_line see only this
    // check.
    log_.Clear();
    EXPECT_EQ(manager->CheckCompletion(true), c.expected);
    EXPECT_EQ(Hashed(), c.hashed);
    if (c.log_line != nullptr) {
      EXPECT_TRUE(log_.Has(c.log_line));
    }
    // Without being asked to verify, a known size alone decides.
    if (c.size >= 0) {
      // With verification off, a byte count equal to the known size succeeds even for the
      // corrupted and unknown-type cases.
      EXPECT_EQ(manager->CheckCompletion(false), SUCCESSED);
    }
    // Breaking the manager/slice cycle now, rather than at teardown, frees this case's manager
    // before the next one opens the same target path.
    manager->ReleaseAll();
  }
}

TEST_F(CompletionTest, StopDuringHashing) {
  options_.hash_value = kFoxMd5;
  auto manager = Holding(kFox, kFoxSize);
  ASSERT_TRUE(manager);
  // Setting the stop event makes the hash pass give up, which surfaces as a hash failure and not
  // as a stop result.
  options_.internal_stop_event.Set();
  EXPECT_EQ(manager->CheckCompletion(true), CALCULATE_HASH_FAILED);
  EXPECT_TRUE(log_.Has("[weft] Calculate temp file hash failed.\n"));
}

TEST_F(CompletionTest, UnknownSizeWithoutDigestIsNotFinished) {
  auto manager = Holding(kFox, -1);
  ASSERT_TRUE(manager);
  manager->slices()[0]->set_status(SLICE_ENDED_UNKNOWN_SIZE);
  // Unknown size and no digest leave nothing to verify against. The bytes stay under the temporary
  // name with their index, and no target is made.
  EXPECT_EQ(manager->FinishDownload(true, nullptr), NOT_CLEARLY_RESULT);
  EXPECT_EQ(ReadAll(TmpPath()), kFox);
  EXPECT_FALSE(Exists(options_.target_file_path));
  EXPECT_TRUE(Exists(IndexPath()));
}

TEST_F(CompletionTest, FinishReplacesTheTargetThenDropsTheIndex) {
  WriteAll(options_.target_file_path, "an older download");
  options_.hash_value = kFoxMd5;
  auto manager = Holding(kFox, kFoxSize);
  ASSERT_TRUE(manager);
  manager->slices()[0]->set_status(SLICE_COMPLETED);
  // An index is written first, so the test can see that a successful finish removes it.
  ASSERT_TRUE(manager->UpdateIndexFile());
  log_.Clear();

  EXPECT_EQ(manager->FinishDownload(true, nullptr), SUCCESSED);
  EXPECT_EQ(ReadAll(options_.target_file_path), kFox);
  EXPECT_FALSE(Exists(TmpPath()));
  EXPECT_FALSE(Exists(IndexPath()));
  const auto lines = log_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "[weft] Start flushing cache to disk.\n");
  // Flushing starts and ends the logged sequence, with the move in between.
  EXPECT_EQ(lines.back(), "[weft] Flush cache to disk successful.\n");
}

TEST_F(CompletionTest, FailedMoveKeepsTheIndex) {
  // A directory with content where the target should go: the move fails.
  testing::fs::create_directories(testing::FromUtf8(options_.target_file_path) / "inside");
  auto manager = Holding(kFox, kFoxSize);
  ASSERT_TRUE(manager);
  manager->slices()[0]->set_status(SLICE_COMPLETED);

  EXPECT_EQ(manager->FinishDownload(true, nullptr), RENAME_TMP_FILE_FAILED);
  EXPECT_TRUE(log_.HasPrefix("[weft] Rename file failed, GLE: "));
  const auto lines = log_.Lines();
  bool paths_logged = false;
  for (const auto& line : lines) {
    if (line.find(", " + TmpPath() + " => " + options_.target_file_path + ".\n") != std::string::npos) {
      paths_logged = true;
    }
  }
  EXPECT_TRUE(paths_logged);
  // After a failed move, the temporary file and index are both kept.
  EXPECT_TRUE(Exists(TmpPath()));
  EXPECT_TRUE(Exists(IndexPath()));
}

TEST_F(CompletionTest, CompleteBeforeAnyTransferMovesWithoutVerifying) {
  options_.hash_value = "00000000000000000000000000000000";  // would not match
  auto manager = Holding(kFox, kFoxSize);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->CheckCompletion(false), SUCCESSED);
  // With false as the first argument, FinishDownload moves the file without hashing, even though
  // the given digest would not match.
  EXPECT_EQ(manager->FinishDownload(false, nullptr), SUCCESSED);
  EXPECT_FALSE(Hashed());
  EXPECT_EQ(ReadAll(options_.target_file_path), kFox);
}

TEST_F(CompletionTest, ShortFinalWriteIsTheResult) {
  auto manager = Sliced(100, SLICE_POLICY_FIXED_NUM, 1);
  ASSERT_TRUE(manager);
  auto slice = manager->slices()[0];
  Multi multi;
  // A 1000-byte buffer keeps all 100 bytes in memory until the finish.
  ASSERT_EQ(slice->Start(multi.get(), 1000, -1), SUCCESSED);
  const std::string bytes = testing::Pattern(0, 100);
  ASSERT_TRUE(slice->OnNewData(bytes.data(), 100));
  slice->set_status(SLICE_COMPLETED);
  // Closing the target file makes the final flush write 0 of 100 bytes. Slices are numbered from 1
  // in the log.
  manager->target_file()->Close();

  EXPECT_EQ(manager->FinishDownload(true, multi.get()), FLUSH_TMP_FILE_FAILED);
  EXPECT_TRUE(log_.Has("[weft] Slice[1] flush to disk failed: 0/100.\n"));
  EXPECT_FALSE(Exists(options_.target_file_path));
  EXPECT_TRUE(Exists(IndexPath()));
}

}  // namespace
}  // namespace weft
