/*
 * Known-answer tests of weft's file and stream digests for MD5, CRC-32, SHA-1, SHA-256 and
 * SHA-512, run once per algorithm through a parameterised fixture. Each Algorithm row pairs a file
 * function and a stream function with expected hex digests indexed by InputIndex. Every test
 * writes its inputs into a temporary directory that SetUp creates and TearDown removes. Besides
 * plain answers, the tests fix three behaviours: a stream is digested from its first byte and left
 * at its end, a raised stop event cancels after one chunk's read, and unreadable input fails
 * without touching the output.
 */
#include "support/hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "support/utils.h"
#include "weft/event.h"
#include "weft/options.h"

namespace weft {
namespace {

namespace fs = std::filesystem;

using FileDigest = Result (*)(const std::string&, const Options*, std::string*);
using StreamDigest = Result (*)(FILE*, const Options*, std::string*);

// Put into the output before each call, so a test can tell a call that left the output alone from
// one that wrote to it.
constexpr char kUntouched[] = "untouched";

// Bytes that do not repeat with the 64- or 128-byte block of any digest.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Every algorithm is checked against the same inputs: the empty message,
// the classic "abc", exactly one chunk, one chunk and a byte, the
// million-'a' message of the standards' test vectors, and a message whose
// CRC-32 starts with two zero digits.
enum InputIndex { kEmpty, kAbc, kOneChunk, kOneChunkAndAByte, kMillionA, kCrcLeadingZeros, kInputCount };

// Built once on first use and shared by all tests. kOneChunk is 1024 bytes, the chunk size behind
// the stop test's position checks.
const std::array<std::string, kInputCount>& Inputs() {
  static const std::array<std::string, kInputCount> inputs = {
      "", "abc", Pattern(1024), Pattern(1025), std::string(1000000, 'a'), "kestrune-55",
  };
  return inputs;
}

struct Algorithm {
  const char* name;
  FileDigest file;
  StreamDigest stream;
  // Entries follow InputIndex order, so expected[i] is the digest of Inputs()[i].
  std::array<const char*, kInputCount> expected;  // by InputIndex
};

// Lets GoogleTest print a parameter by its name in failure messages.
void PrintTo(const Algorithm& algorithm, std::ostream* os) { *os << algorithm.name; }

const Algorithm kAlgorithms[] = {
    {"Md5",
     GetFileMd5,
     GetStreamMd5,
     {"d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72", "9ee0a0e0c0bc0f1ff29d663d1fdf0743",
      "3f3789452b88cb32b8cbfbafe715e29a", "7707d6ae4e027c70eea2a935c2296f21", "819e59d478301de5ed080446fc0f977e"}},
    {"Crc32",
     GetFileCrc32,
     GetStreamCrc32,
     {"00000000", "352441c2", "7be4dfd0", "4e700dfb", "dc25bfbc", "007d4f95"}},
    {"Sha1",
     GetFileSha1,
     GetStreamSha1,
     {"da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d",
      "0ac28084ff74933d05123496dafd3791684d9b53", "ca9fdc040579afc74c0e6314fee7af12bd5c4284",
      "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "979292dd7ee30ab6bdc89a28b6ea40cbc7c515bf"}},
    {"Sha256",
     GetFileSha256,
     GetStreamSha256,
     {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "2bce1ba628720664be4b9fdd77aae0678e5f0f3f02fc6ff641ec879094f6a404",
      "bc0b6b10b89b9487a12fda2a8cc13194e7091c217aabf8b92846274026f4bcd0",
      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
      "5e5bc869bbc5673caebdb4e2cc98ae34a742a700cc1c82e73cf3e8b47a23fbfb"}},
    {"Sha512",
     GetFileSha512,
     GetStreamSha512,
     {"cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a"
      "81a538327af927da3e",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
      "0e2a9ac94fa54ca49f",
      "9af3eed7e9dd11428bb922c6830c32065154532303781f8ea4f20792d616703884d564ebfd2bfa65faed8fc8fd91d9e1d3f12897fbb1e2"
      "247632db70ce30573e",
      "1f0cb287c12671e2f498170ff2762886686ceb88b7d63f944708d3060752376ff38e4a88ab7ceb0bb437083e7f1d051049b8d94356e72e"
      "4d59adcc102f585ac0",
      "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa"
      "2e4eadb217ad8cc09b",
      "70d83d5c2868f038b44bc3c492e80a77fd132505153686e4a8932274c2a75c7a98a1947ef861ffeba3256637ea333aafa65a2250c5a2f8"
      "424dac7833d6463526"}},
};

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Closes through weft's CloseFile when the owning pointer goes out of scope, including after an
// early ASSERT return.
struct StreamCloser {
  void operator()(FILE* stream) const { CloseFile(stream); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

class HashTest : public ::testing::TestWithParam<Algorithm> {
 protected:
  void SetUp() override {
    std::random_device random;
    // A random suffix keeps concurrently running test processes out of each other's directories.
    dir_ = fs::temp_directory_path() / ("kestrune-hash-" + std::to_string(random()));
    fs::create_directories(dir_);
    // Options start with the engine's stop event raised (no run active);
    // a digest taken during a run sees it cleared.
    idle_.internal_stop_event.Unset();
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The ofstream temporary closes at the end of this statement, so the file is complete before
    // its path is returned. Reusing a name overwrites the earlier input.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Utf8(path);
  }

  fs::path dir_;
  // Options whose engine stop event SetUp has cleared, so digests taken with them run to the end.
  Options idle_;
};

TEST_P(HashTest, KnownAnswers) {
  const Algorithm& algorithm = GetParam();
  for (int i = 0; i < kInputCount; ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    const std::string path = WriteFile("input.bin", Inputs()[i]);

    std::string out = kUntouched;
    // The file function runs without options here and the stream function with the idle options;
    // both must give the same digest.
    EXPECT_EQ(algorithm.file(path, nullptr, &out), SUCCESSED);
    EXPECT_EQ(out, algorithm.expected[i]);

    Stream stream(OpenFile(path, "rb"));
    ASSERT_NE(stream, nullptr);
    out = kUntouched;
    EXPECT_EQ(algorithm.stream(stream.get(), &idle_, &out), SUCCESSED);
    EXPECT_EQ(out, algorithm.expected[i]);
  }
}

TEST_P(HashTest, StreamInTheMiddleIsDigestedFromItsFirstByteAndLeftAtItsEnd) {
  const Algorithm& algorithm = GetParam();
  const std::string path = WriteFile("middle.bin", Inputs()[kOneChunkAndAByte]);
  Stream stream(OpenFile(path, "rb"));
  ASSERT_NE(stream, nullptr);
  // Starting at byte 700 shows the stream digest rewinds. The result is still the digest of all
  // 1025 bytes, and afterwards the stream sits at 1025, its end.
  ASSERT_EQ(SeekFile(stream.get(), 700, SeekOrigin::kStart), 0);

  std::string out;
  EXPECT_EQ(algorithm.stream(stream.get(), &idle_, &out), SUCCESSED);
  EXPECT_EQ(out, algorithm.expected[kOneChunkAndAByte]);
  EXPECT_EQ(TellFile(stream.get()), 1025);
}

struct StopCase {
  const char* name;
  bool internal_raised;
  bool user_raised;
  InputIndex input;
  Result result;
};

TEST_P(HashTest, StopSignalsAreCheckedAfterEachReadBeforeDigesting) {
  const Algorithm& algorithm = GetParam();
  // With 1025 bytes, a raised stop is seen after the first 1024-byte read and before digesting, so
  // the call cancels. An empty file yields nothing to read, so no stop is checked and the call
  // succeeds.
  const StopCase cases[] = {
      {"engine stop, two chunks", true, false, kOneChunkAndAByte, CANCELED},
      {"caller's stop, two chunks", false, true, kOneChunkAndAByte, CANCELED},
      {"engine stop, empty file", true, false, kEmpty, SUCCESSED},
      {"caller's stop, empty file", false, true, kEmpty, SUCCESSED},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor argument decides whether the caller's stop event starts raised.
    Event user_stop(c.user_raised);
    Options options;
    // A fresh Options starts with the engine stop raised, so it is cleared unless the case wants
    // it raised.
    if (!c.internal_raised) options.internal_stop_event.Unset();
    options.user_stop_event = &user_stop;
    const std::string path = WriteFile("stop.bin", Inputs()[c.input]);
    // On cancel the output must still hold the sentinel.
    const std::string expected_out = c.result == SUCCESSED ? algorithm.expected[c.input] : kUntouched;

    std::string out = kUntouched;
    EXPECT_EQ(algorithm.file(path, &options, &out), c.result);
    EXPECT_EQ(out, expected_out);

    Stream stream(OpenFile(path, "rb"));
    ASSERT_NE(stream, nullptr);
    out = kUntouched;
    EXPECT_EQ(algorithm.stream(stream.get(), &options, &out), c.result);
    EXPECT_EQ(out, expected_out);
    // A stop costs exactly one chunk's read: the stream stays where it ended.
    EXPECT_EQ(TellFile(stream.get()), c.result == CANCELED ? 1024 : 0);
  }
}

TEST_P(HashTest, NothingToReadFailsAndLeavesTheOutputAlone) {
  const Algorithm& algorithm = GetParam();
  // An empty path and a path to a file never written both count as nothing to read.
  for (const std::string& path : {std::string(), Utf8(dir_ / "missing.bin")}) {
    SCOPED_TRACE("path '" + path + "'");
    std::string out = kUntouched;
    EXPECT_EQ(algorithm.file(path, &idle_, &out), CALCULATE_HASH_FAILED);
    EXPECT_EQ(out, kUntouched);
  }
  std::string out = kUntouched;
  // A null stream fails the same way instead of being read.
  EXPECT_EQ(algorithm.stream(nullptr, &idle_, &out), CALCULATE_HASH_FAILED);
  EXPECT_EQ(out, kUntouched);
}

// The name generator ends each test name in the algorithm's name, for example
// AllAlgorithms/HashTest.KnownAnswers/Sha256.
INSTANTIATE_TEST_SUITE_P(AllAlgorithms, HashTest, ::testing::ValuesIn(kAlgorithms),
                         [](const ::testing::TestParamInfo<Algorithm>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace weft
