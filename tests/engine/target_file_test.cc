/*
 * Exercises TargetFile, which writes a download target. A target is created or opened at a path
 * and takes writes at explicit offsets while it tracks its stream position. It also reports its
 * size, can be renamed onto a final name and can hash its content. A write at the current position
 * goes on without a seek, and any other offset seeks first. A refused write returns 0 and leaves
 * the position where it was. Create and Open fail while the file is open. FileSize and the hash
 * calls work through the open stream, or by path once the file is closed.
 */
#include "target_file.h"

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"

namespace weft {
namespace {

using testing::Exists;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

TEST(TargetFile, ContiguousWritesNeedNoSeekAndKeepTheLength) {
  TempDir dir("target");
  TargetFile file(dir.File("a.bin.weft"));
  // Create(200) sizes the file up front, so bytes that are never written stay zero; the expected
  // content at the end relies on this.
  ASSERT_TRUE(file.Create(200));
  EXPECT_EQ(file.position(), 0);

  const std::string first(100, 'a');
  const std::string second(50, 'b');
  EXPECT_EQ(file.Write(0, first.data(), 100), 100);
  EXPECT_EQ(file.Write(100, second.data(), 50), 50);
  // Each write moves the position by its size: 100 then 50 leaves it at 150, so the second write
  // needed no seek.
  EXPECT_EQ(file.position(), 150);

  // Out of order: seeks first, then continues from there.
  EXPECT_EQ(file.Write(40, "XY", 2), 2);
  // The position follows the last write: 40 + 2 = 42, so the write at 42 continues without a seek.
  EXPECT_EQ(file.position(), 42);
  EXPECT_EQ(file.Write(42, "Z", 1), 1);

  // Measuring leaves the stream where the next contiguous write expects it.
  EXPECT_EQ(file.FileSize(), 200);
  EXPECT_EQ(file.position(), 43);
  EXPECT_EQ(file.Write(43, "W", 1), 1);
  file.Close();

  // The expected content is 100 'a' and 50 'b', then 50 zero bytes from the preallocation; the
  // four single-byte writes overwrite offsets 40 to 43 inside the run of 'a'.
  std::string expected = first + second + std::string(50, '\0');
  expected.replace(40, 4, "XYZW");
  EXPECT_EQ(ReadAll(file.path()), expected);
}

TEST(TargetFile, RefusedWritesChangeNothing) {
  TempDir dir("target");
  TargetFile file(dir.File("a.bin.weft"));
  // A file that was never created or opened refuses writes and reports 0 bytes written.
  EXPECT_EQ(file.Write(0, "x", 1), 0);  // closed
  ASSERT_TRUE(file.Create(10));
  ASSERT_EQ(file.Write(0, "abc", 3), 3);

  struct Case {
    int64_t offset;
    const char* data;
    int64_t size;
  } cases[] = {{-1, "x", 1}, {0, nullptr, 1}, {5, "x", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(file.Write(c.offset, c.data, c.size), 0) << c.offset << " " << c.size;
    EXPECT_EQ(file.position(), 3);
  }
}

TEST(TargetFile, CreateSizesAndRefusesWhenOpen) {
  TempDir dir("target");
  const std::string path = dir.File("a.bin.weft");
  // The ten existing bytes show that Create truncates: afterwards the size is 0.
  WriteAll(path, "0123456789");

  TargetFile file(path);
  ASSERT_TRUE(file.Create(-1));  // a negative size is an empty file
  EXPECT_EQ(file.FileSize(), 0);
  ASSERT_EQ(file.Write(0, "abcd", 4), 4);

  // Open or Create again leave stream and position as they were.
  EXPECT_FALSE(file.Create(100));
  EXPECT_FALSE(file.Open());
  EXPECT_EQ(file.position(), 4);
  // The size is 4 rather than 100, which shows that the refused Create did not resize the open
  // file.
  EXPECT_EQ(file.FileSize(), 4);
  file.Close();
  EXPECT_EQ(ReadAll(path), "abcd");

  // Reopened, the existing bytes are there and writing starts at 0.
  ASSERT_TRUE(file.Open());
  EXPECT_EQ(file.position(), 0);
  ASSERT_EQ(file.Write(0, "A", 1), 1);
  file.Close();
  EXPECT_EQ(ReadAll(path), "Abcd");

  // Create keeps bytes within the new length.
  ASSERT_TRUE(file.Create(6));
  file.Close();
  // Extending the 4 written bytes to 6 adds two zero bytes.
  EXPECT_EQ(ReadAll(path), std::string("Abcd\0\0", 6));
}

TEST(TargetFile, CreateMakesMissingDirectories) {
  TempDir dir("target");
  // The folders x and y below the temporary folder do not exist yet.
  TargetFile file(testing::ToUtf8(testing::FromUtf8(dir.File("x")) / "y" / "a.bin.weft"));
  ASSERT_TRUE(file.Create(3));
  EXPECT_EQ(file.FileSize(), 3);
}

TEST(TargetFile, FileSizeByPathWhenClosed) {
  TempDir dir("target");
  TargetFile missing(dir.File("missing.weft"));
  // A closed file whose path does not exist reports size -1, and Open does not create it.
  EXPECT_EQ(missing.FileSize(), -1);
  EXPECT_FALSE(missing.Open());

  TargetFile file(dir.File("a.weft"));
  ASSERT_TRUE(file.Create(12));
  file.Close();
  // Once the file is closed, FileSize reads the size from the path: the 12 set by Create.
  EXPECT_EQ(file.FileSize(), 12);
}

TEST(TargetFile, RenameReplacesAnExistingTarget) {
  TempDir dir("target");
  const std::string tmp = dir.File("a.bin.weft");
  const std::string target = dir.File("a.bin");
  WriteAll(target, "old content, longer than the new one");

  TargetFile file(tmp);
  ASSERT_TRUE(file.Create(3));
  ASSERT_EQ(file.Write(0, "new", 3), 3);
  ASSERT_TRUE(file.Rename(target));  // closes the open stream first

  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_FALSE(Exists(tmp));
  // The object keeps the temporary name as its path, so FileSize by path now finds nothing and
  // gives -1.
  EXPECT_EQ(file.path(), tmp);
  EXPECT_EQ(file.FileSize(), -1);
  EXPECT_EQ(file.Write(0, "x", 1), 0);  // stays closed
}

TEST(TargetFile, HashOfTheFileOpenOrClosed) {
  TempDir dir("target");
  const std::string text = "The quick brown fox jumps over the lazy dog";
  TargetFile file(dir.File("fox.weft"));
  ASSERT_TRUE(file.Create(static_cast<int64_t>(text.size())));
  ASSERT_EQ(file.Write(0, text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));

  Options options;
  options.internal_stop_event.Unset();  // as during a run
  options.hash_type = HASH_SHA256;
  std::string out;
  ASSERT_EQ(file.CalculateHash(&options, &out), SUCCESSED);
  // The expected digests are fixed lowercase hex values for this sentence, so any change in how
  // the file is read or formatted shows here.
  EXPECT_EQ(out, "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
  // Hashing through the open stream leaves the next write where it was.
  EXPECT_EQ(file.position(), static_cast<int64_t>(text.size()));

  // MD5 whatever the configured type, also by path once closed.
  file.Close();
  ASSERT_EQ(file.CalculateMd5(&options, &out), SUCCESSED);
  EXPECT_EQ(out, "9e107d9d372bb6826bd81d3542a419d6");

  options.hash_type = HASH_SHA512;
  ASSERT_EQ(file.CalculateHash(&options, &out), SUCCESSED);
  EXPECT_EQ(out.substr(0, 16), "07e547d9586f6a73");
}

TEST(TargetFile, UnknownHashTypeFailsWithoutReading) {
  TempDir dir("target");
  TargetFile file(dir.File("a.weft"));
  ASSERT_TRUE(file.Create(4));
  Options options;
  // Each of 7, 5 and -1 gives CALCULATE_HASH_FAILED and leaves out untouched.
  for (int32_t type : {7, 5, -1}) {
    options.hash_type = type;
    std::string out = "unchanged";
    EXPECT_EQ(file.CalculateHash(&options, &out), CALCULATE_HASH_FAILED) << type;
    EXPECT_EQ(out, "unchanged");
  }
}

TEST(TargetFile, HashStopsWhenAsked) {
  TempDir dir("target");
  TargetFile file(dir.File("a.weft"));
  ASSERT_TRUE(file.Create(4096));
  Options options;
  // The stop event is already set, so hashing returns CANCELED and out is left as it was; the hash
  // test above had to unset it.
  options.internal_stop_event.Set();
  std::string out = "unchanged";
  EXPECT_EQ(file.CalculateHash(&options, &out), CANCELED);
  EXPECT_EQ(out, "unchanged");
}

}  // namespace
}  // namespace weft
