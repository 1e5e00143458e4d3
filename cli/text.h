#pragma once

// The weft command's text conversions: option values coming in, progress
// lines going out. Plain functions without state; a parser answers nullopt
// for text it does not accept and leaves the wording of the error to the
// caller, which knows the option's name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "weft/options.h"

namespace weft::cli {

// A whole number of bytes with an optional suffix K, M or G (either case,
// 1024-based): "512", "64K", "10M", "2g". No sign, fraction, space or
// value beyond int64.
std::optional<int64_t> ParseSize(std::string_view text);

struct HashSpec {
  HashType type;
  std::string hex;  // as given; the engine compares without regard to case
};

// "ALG:HEX" with ALG one of md5, crc32, sha1, sha256, sha512 (either case)
// and HEX exactly as many hexadecimal digits as that digest has.
std::optional<HashSpec> ParseHash(std::string_view text);

// "Name: value" split at the first ": ". The name must be non-empty and free
// of white space and colons; the value may be empty.
std::optional<std::pair<std::string, std::string>> ParseHeader(std::string_view text);

// 1023 -> "1023 B", 1536 -> "1.5 KiB", 10485760 -> "10.0 MiB".
std::string FormatBytes(int64_t bytes);

// 5 -> "0:05", 754 -> "12:34", 3723 -> "1:02:03".
std::string FormatDuration(int64_t seconds);

// One progress line, e.g. " 42%  42.0 MiB of 100.0 MiB  12.3 MiB/s  0:05 left".
// `total` -1 means the size is unknown (no percentage, no time left);
// `bytes_per_second` below 0 means no speed has been measured yet.
std::string FormatProgressLine(int64_t total, int64_t downloaded, int64_t bytes_per_second);

}  // namespace weft::cli
