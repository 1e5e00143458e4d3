// The weft command's option values and progress lines.

#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace weft::cli {
namespace {

// ParseSize takes a decimal byte count with an optional K, M or G suffix in either case, meaning a
// multiple of 1024, 1024² or 1024³. For example, "64K" is 64 × 1024 = 65536. Anything else is
// refused: a sign, spaces, a fraction, hex, a T suffix or a trailing B.
TEST(ParseSize, AcceptsWholeBytesWithBinarySuffixes) {
  struct Case {
    const char* text;
    std::optional<int64_t> bytes;
  };
  // The last two rows bracket overflow. 8589934591G is (2^33 − 1) × 2^30 = 2^63 − 2^30, which
  // still fits in int64. One more gigabyte reaches 2^63, so the product has to be checked against
  // the int64 limit rather than wrap around.
  const Case cases[] = {
      {"0", 0},
      {"512", 512},
      {"64K", 65536},
      {"64k", 65536},
      {"10M", 10485760},
      {"2G", 2147483648},
      {"9223372036854775807", INT64_MAX},
      {"8589934591G", INT64_C(8589934591) << 30},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1.5M", std::nullopt},
      {"10 M", std::nullopt},
      {" 10", std::nullopt},
      {"10MB", std::nullopt},
      {"10T", std::nullopt},
      {"0x10", std::nullopt},
      {"9223372036854775808", std::nullopt},  // one past int64
      {"8589934592G", std::nullopt},          // 2^63 bytes
  };
  for (const Case& c : cases) {
    // Each failure then names the input text, since one test body runs every row.
    SCOPED_TRACE(c.text);
    // Comparing optionals checks the accepted value and the refusals in one expectation.
    EXPECT_EQ(ParseSize(c.text), c.bytes);
  }
}

// ParseHash takes "algorithm:hex". The algorithm name is matched without regard to case. The
// digest must be hex with exactly the length of that algorithm's digest.
TEST(ParseHash, NeedsAKnownAlgorithmAndItsDigestLength) {
  // The required hex lengths are 32 for MD5, 8 for CRC32, 40 for SHA-1, 64 for SHA-256 and 128 for
  // SHA-512.
  const std::string md5(32, 'a'), crc(8, 'F'), sha1(40, '0'), sha256(64, 'b'), sha512(128, '9');
  struct Case {
    std::string text;
    std::optional<HashType> type;
  };
  const Case cases[] = {
      {"md5:" + md5, HASH_MD5},
      {"MD5:" + md5, HASH_MD5},
      {"crc32:" + crc, HASH_CRC32},
      {"sha1:" + sha1, HASH_SHA1},
      {"sha256:" + sha256, HASH_SHA256},
      {"Sha512:" + sha512, HASH_SHA512},
      {md5, std::nullopt},               // no algorithm
      {"sha3:" + sha256, std::nullopt},  // unknown algorithm
      {"md5:" + sha256, std::nullopt},   // digest of another length
      {"md5:" + md5 + "0", std::nullopt},
      {"md5:" + md5.substr(1) + "g", std::nullopt},  // not hexadecimal
      {"md5: " + md5.substr(1), std::nullopt},
      {"md5:", std::nullopt},
      {":" + md5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<HashSpec> parsed = ParseHash(c.text);
    // ASSERT ends the test when acceptance differs, so the lines below never dereference an empty
    // optional or compare against a missing type.
    ASSERT_EQ(parsed.has_value(), c.type.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->type, *c.type);
    // The stored digest is the text after the first colon, unchanged, so upper-case hex such as
    // the CRC32 'F's is kept as given.
    EXPECT_EQ(parsed->hex, c.text.substr(c.text.find(':') + 1));
  }
}

// Only the first ": " separates name from value, so "X-Token: a: b" keeps "a: b" as its value. The
// space after the colon is required. The name must be non-empty and contain no space, while an
// empty value is allowed.
TEST(ParseHeader, SplitsAtTheFirstColonAndSpace) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"Accept: */*", true, "Accept", "*/*"},
      {"X-Token: a: b", true, "X-Token", "a: b"},
      {"X-Empty: ", true, "X-Empty", ""},
      {"Accept:*/*", false, "", ""},
      {"Accept", false, "", ""},
      {": value", false, "", ""},
      {"Bad Name: value", false, "", ""},
      {"a:b: value", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto header = ParseHeader(c.text);
    // ASSERT stops the test before header is dereferenced when it is unexpectedly empty.
    ASSERT_EQ(header.has_value(), c.ok);
    if (!header) continue;
    EXPECT_EQ(header->first, c.name);
    EXPECT_EQ(header->second, c.value);
  }
}

// Values below 1024 print as whole bytes. Larger ones are divided by 1024 until under 1024 and
// shown to one decimal in KiB through EiB. If rounding would print 1024.0, the next unit is used
// instead: 1048575 / 1024 = 1023.999 becomes "1.0 MiB", whereas 1048524 / 1024 = 1023.949 stays
// "1023.9 KiB".
TEST(FormatBytes, UsesBinaryUnitsWithOneDecimal) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},
      {1048575, "1.0 MiB"},  // not "1024.0 KiB"
      {10485760, "10.0 MiB"},
      {INT64_C(3) << 30, "3.0 GiB"},
      {INT64_C(5) << 40, "5.0 TiB"},
      {INT64_MAX, "8.0 EiB"},
  };
  // Streaming bytes after the expectation puts the input into any failure message.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatBytes(bytes), text) << bytes;
}

// Negative durations print as zero. Under an hour the form is m:ss, from 3600 seconds on it is
// h:mm:ss, and hours are not capped. For example, 3723 = 1 h 2 min 3 s gives "1:02:03".
TEST(FormatDuration, ShowsMinutesAndHoursWhenThereAreAny) {
  const std::pair<int64_t, const char*> cases[] = {
      {-3, "0:00"},   {0, "0:00"},     {5, "0:05"},       {59, "0:59"},      {60, "1:00"},
      {754, "12:34"}, {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {360000, "100:00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

// The percentage is right-aligned in three characters. A speed of −1 drops both speed and time
// left, a speed of 0 shows "--:--", and an unknown total (−1) drops the percentage and the time
// left.
TEST(FormatProgressLine, ShowsWhatIsKnown) {
  constexpr int64_t kMiB = 1048576;
  struct Case {
    int64_t total;
    int64_t downloaded;
    int64_t speed;
    const char* line;
  };
  // Time left rounds up and the percentage rounds down. In the fourth row one byte remains at 1
  // MiB/s: that is "0:01" and 99%, while the bytes still round to 100.0 MiB. In the seventh row 3
  // MiB at 1024 B/s is 3072 s, "51:12".
  const Case cases[] = {
      {100 * kMiB, 42 * kMiB, 7 * kMiB, " 42%  42.0 MiB of 100.0 MiB  7.0 MiB/s  0:09 left"},  // 58/7 rounds up
      {100 * kMiB, 42 * kMiB, -1, " 42%  42.0 MiB of 100.0 MiB"},                              // no speed measured yet
      {100 * kMiB, 42 * kMiB, 0, " 42%  42.0 MiB of 100.0 MiB  0 B/s  --:-- left"},
      {100 * kMiB, 100 * kMiB - 1, kMiB, " 99%  100.0 MiB of 100.0 MiB  1.0 MiB/s  0:01 left"},
      {100 * kMiB, 100 * kMiB, kMiB, "100%  100.0 MiB of 100.0 MiB  1.0 MiB/s  0:00 left"},
      {1000, 0, -1, "  0%  0 B of 1000 B"},
      {4 * kMiB, kMiB, 1024, " 25%  1.0 MiB of 4.0 MiB  1.0 KiB/s  51:12 left"},
      {-1, 5 * kMiB, 2 * kMiB, "5.0 MiB  2.0 MiB/s"},  // size unknown: no percentage, no time left
      {-1, 5 * kMiB, -1, "5.0 MiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgressLine(c.total, c.downloaded, c.speed), c.line)
        << c.total << " " << c.downloaded << " " << c.speed;
  }
}

}  // namespace
}  // namespace weft::cli
