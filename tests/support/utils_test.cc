/*
 * Tests the weft file, path and text helpers against real files in a temporary directory that each
 * test creates. TempDir hands out UTF-8 paths built with AppendFileName. ReadAll and WriteAll open
 * files through OpenFile and CloseFile, the same calls that are under test. File names in Cyrillic
 * and CJK make the UTF-8 to platform conversion part of every file test. Path expectations are
 * built from kPathSeparator, so the same cases hold on each platform.
 */
#include "support/utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace weft {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards. Paths are handed to the
// helpers as UTF-8 text in the platform's own form.
class TempDir {
 public:
  TempDir() {
    // Within one run the static counter gives each TempDir a new name; the object's address only
    // adds variety between runs.
    path_ = fs::temp_directory_path() / fs::path("weft-utils-" + std::to_string(counter_++) + "-" +
                                                 std::to_string(reinterpret_cast<uintptr_t>(this)));
    // Removing first means a directory left behind under the same name does not leak files into
    // this test.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing if the removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Joins with the helper under test, so every test path uses the separator that AppendFileName
  // picks.
  std::string File(const std::string& name) const { return AppendFileName(ToUtf8(path_), name); }
  // u8string yields char8_t text; copying it element by element gives a std::string with the same
  // UTF-8 bytes.
  static std::string ToUtf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::string ReadAll(const std::string& path) {
  FILE* f = OpenFile(path, "rb");
  // The marker differs from every content these tests write, including the empty one, so a failed
  // open shows as a mismatch and not as an empty file.
  if (f == nullptr) return "<missing>";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  CloseFile(f);
  return out;
}

void WriteAll(const std::string& path, const std::string& content) {
  FILE* f = OpenFile(path, "wb");
  // An ASSERT in a void helper only returns from WriteAll; the calling test carries on.
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), f);
  CloseFile(f);
}

TEST(OutputVerbose, DeliversLongTextsWhole) {
  // Lengths on both sides of 1024 and 2048, plus 0 and 70000, check that a result longer than any
  // small buffer still arrives whole in exactly one call.
  for (size_t length : {0u, 1u, 1022u, 1023u, 1024u, 2047u, 3000u, 70000u}) {
    std::vector<std::string> lines;
    const std::string text(length, 'x');
    OutputVerbose([&](const std::string& line) { lines.push_back(line); }, "[weft] %s", text.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[weft] " + text) << length;
  }
}

// A null format must not call the functor, and an empty functor built from {} must not be invoked.
TEST(OutputVerbose, NullFormatAndEmptyFunctor) {
  int calls = 0;
  OutputVerbose([&](const std::string&) { ++calls; }, nullptr);
  EXPECT_EQ(calls, 0);
  OutputVerbose({}, "[weft] nobody listens %d.\n", 1);  // must not crash
  OutputVerbose([&](const std::string& line) {
    ++calls;
    EXPECT_EQ(line, "[weft] File size: 1234.\n");
  },
                "[weft] File size: %lld.\n", 1234LL);
  EXPECT_EQ(calls, 1);
}

TEST(Text, RoundTripsAndRejectsInvalid) {
  const std::string samples[] = {"", "plain", "Пример", "下载", "emoji \xF0\x9F\x8E\xAE"};
  // The samples cover ASCII, two-byte, three-byte and four-byte UTF-8 sequences.
  for (const std::string& s : samples) EXPECT_EQ(WideToUtf8(Utf8ToWide(s)), s);
  EXPECT_EQ(Utf8ToWide("abc").size(), 3u);
  // The literal arrives as a C string that ends at the embedded NUL, so the bytes after it are
  // never seen.
  EXPECT_EQ(Utf8ToWide("ab\0cd"), Utf8ToWide("ab"));
#if !defined(_WIN32)
  // Windows' converter substitutes U+FFFD for broken sequences instead.
  EXPECT_TRUE(Utf8ToWide("\xC3\x28").empty());
  // Off Windows, any invalid byte makes the whole conversion come back empty.
  EXPECT_TRUE(Utf8ToWide("\xFF").empty());
#endif
}

TEST(Text, EqualsIgnoreAsciiCase) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase("", ""));
  // Upper-case and lower-case hex letters in the same positions compare equal.
  EXPECT_TRUE(EqualsIgnoreAsciiCase("d41d8cd98f00B204E9800998ECF8427E", "d47674ac2c7e54972b55dccb0338e717"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("abc", "abcd"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("abc", "abd"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC3\xA9", "\xC3\x89"));  // only ASCII letters fold
}

TEST(Paths, JoinAndSplit) {
  const std::string sep(1, kPathSeparator);
  struct Case {
    std::string dir, name, joined;
  } cases[] = {
      {"dir", "a.bin", "dir" + sep + "a.bin"},
      {"dir" + sep, "a.bin", "dir" + sep + "a.bin"},
      {"", "a.bin", "a.bin"},
  };
  // A separator is added only when the directory does not already end in one, and an empty
  // directory gives the bare name.
  for (const Case& c : cases) EXPECT_EQ(AppendFileName(c.dir, c.name), c.joined);

  EXPECT_EQ(GetDirectory("a.bin"), "");
  EXPECT_EQ(GetFileName("a.bin"), "a.bin");
  EXPECT_EQ(GetDirectory("x" + sep + "y" + sep + "z.bin"), "x" + sep + "y");
  EXPECT_EQ(GetFileName("x" + sep + "y" + sep + "z.bin"), "z.bin");
  // A path that ends in a separator has an empty file name.
  EXPECT_EQ(GetFileName("x" + sep), "");
}

#if defined(_WIN32)
// On Windows only the backslash splits a path, so a forward slash stays part of the name.
TEST(Paths, ForwardSlashIsNoSeparatorOnWindows) {
  EXPECT_EQ(AppendFileName("C:\\dir", "a.bin"), "C:\\dir\\a.bin");
  EXPECT_EQ(AppendFileName("C:\\dir\\", "a.bin"), "C:\\dir\\a.bin");
  EXPECT_EQ(GetDirectory("x/y.bin"), "");
  EXPECT_EQ(GetFileName("x/y.bin"), "x/y.bin");
}
#endif

TEST(NormalizeTargetPath, RejectsBadNamesAndMakesAbsolute) {
  const std::string rejected[] = {"", "dir/", "dir\\", "a?.bin", "a:b.bin", "a*.bin", "a<.bin", "a>.bin",
                                  "a|.bin", "a\".bin", "C:\\dir\\", "C:\\dir\\a?.bin"};
  for (const std::string& path : rejected) {
    // Filled in first, so each case proves that a rejected path leaves the output unchanged.
    std::string out = "untouched";
    EXPECT_FALSE(NormalizeTargetPath(path, out)) << path;
    EXPECT_EQ(out, "untouched");
  }

  std::string out;
  ASSERT_TRUE(NormalizeTargetPath("dir/a.bin", out));
  const std::string sep(1, kPathSeparator);
  EXPECT_EQ(GetFileName(out), "a.bin");
  EXPECT_EQ(GetFileName(GetDirectory(out)), "dir");
  // The other kind of separator never survives normalisation: "dir/a.bin" comes out with only
  // platform separators.
  EXPECT_EQ(out.find(kPathSeparator == '\\' ? '/' : '\\'), std::string::npos) << out;
  // Converted to wide text so that std::filesystem reads a non-ASCII path correctly on every
  // platform.
  EXPECT_TRUE(fs::path(Utf8ToWide(out)).is_absolute()) << out;
}

TEST(Files, EmptyArgumentsAnswerFalse) {
  EXPECT_EQ(OpenFile("", "rb"), nullptr);
  EXPECT_EQ(OpenFile("x", ""), nullptr);
  EXPECT_FALSE(RemoveFile(""));
  EXPECT_FALSE(FileIsReadWritable(""));
  EXPECT_EQ(SeekFile(nullptr, 0, SeekOrigin::kStart), -1);
  EXPECT_EQ(GetStreamSize(nullptr), -1);
  // An empty directory path counts as success, unlike the other calls, which fail on empty input.
  EXPECT_TRUE(CreateDirectories(""));
  // Closing null must do nothing.
  CloseFile(nullptr);
}

TEST(Files, MeasureRemoveAndAccess) {
  TempDir dir;
  const std::string path = dir.File("файл.bin");
  // A missing file reports size -1 rather than 0.
  EXPECT_EQ(GetFileSize(path), -1);
  EXPECT_FALSE(FileIsReadWritable(path));
  WriteAll(path, "0123456789");
  EXPECT_EQ(GetFileSize(path), 10);
  EXPECT_TRUE(FileIsReadWritable(path));
  FILE* f = OpenFile(path, "rb");
  EXPECT_EQ(GetStreamSize(f), 10);
  // A successful seek returns 0, as fseek does.
  EXPECT_EQ(SeekFile(f, 4, SeekOrigin::kStart), 0);
  EXPECT_EQ(std::fgetc(f), '4');
  CloseFile(f);
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(RemoveFile(path));
}

TEST(Files, CreateFixedSizeFileKeepsBytesWithinLength) {
  TempDir dir;
  const std::string path = dir.File("sized.bin");
  struct Step {
    int64_t size;
    std::string expected;
  } steps[] = {
      {4, "0123"},
      {0, ""},
      {6, std::string(6, '\0')},
  };
  for (const Step& step : steps) {
    WriteAll(path, "0123456789");
    // For the 6-byte step the file is emptied first, so extending it yields six NUL bytes and none
    // of the old content.
    if (step.size == 6) WriteAll(path, "");
    ASSERT_TRUE(CreateFixedSizeFile(path, step.size)) << step.size;
    EXPECT_EQ(ReadAll(path), step.expected) << step.size;
  }
  // Extending keeps the bytes that were there.
  WriteAll(path, "abc");
  ASSERT_TRUE(CreateFixedSizeFile(path, 5));
  EXPECT_EQ(ReadAll(path), std::string("abc\0\0", 5));
}

TEST(Files, CreateFixedSizeFileMakesParentsButNotThroughAFile) {
  TempDir dir;
  const std::string nested = AppendFileName(AppendFileName(dir.File("a"), "b"), "c.bin");
  ASSERT_TRUE(CreateFixedSizeFile(nested, 3));
  EXPECT_EQ(GetFileSize(nested), 3);

  const std::string blocker = dir.File("blocker");
  WriteAll(blocker, "x");
  const std::string through = AppendFileName(AppendFileName(blocker, "sub"), "d.bin");
  // A regular file in the middle of the path makes creation fail without touching that file.
  EXPECT_FALSE(CreateFixedSizeFile(through, 3));
  EXPECT_EQ(ReadAll(blocker), "x");
  EXPECT_FALSE(CreateDirectories(AppendFileName(blocker, "sub")));
  // Creating directories that already exist still succeeds.
  EXPECT_TRUE(CreateDirectories(dir.File("a")));  // already there
}

TEST(Files, RenameReplacesTarget) {
  TempDir dir;
  const std::string from = dir.File("from.weft");
  const std::string to = dir.File("目标.bin");
  WriteAll(from, "new");
  WriteAll(to, "old content");
  ASSERT_TRUE(RenameFile(from, to));
  EXPECT_EQ(ReadAll(to), "new");
  EXPECT_EQ(GetFileSize(from), -1);
  // With the source gone the rename fails and leaves the earlier result in place.
  EXPECT_FALSE(RenameFile(from, to));  // source gone
  EXPECT_EQ(ReadAll(to), "new");
}

}  // namespace
}  // namespace weft
