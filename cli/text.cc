/*
 * Turns command-line text into values and values into the progress line's text. The parsers (sizes
 * with K/M/G suffixes, "ALG:HEX" digests, "Name: value" headers) return nullopt on any rejected
 * input. FormatProgressLine builds its line from FormatBytes and FormatDuration. All comparisons
 * are ASCII-only and independent of locale.
 */
#include "text.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace weft::cli {
namespace {

// hex_digits is the exact text length of the digest: 8 hex digits for the 4-byte crc32, twice the
// byte count for the others.
struct HashAlgorithm {
  std::string_view name;
  HashType type;
  size_t hex_digits;
};

constexpr std::array<HashAlgorithm, 5> kHashAlgorithms = {{
    {"md5", HASH_MD5, 32},
    {"crc32", HASH_CRC32, 8},
    {"sha1", HASH_SHA1, 40},
    {"sha256", HASH_SHA256, 64},
    {"sha512", HASH_SHA512, 128},
}};

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The suffix is removed first, so "K" alone leaves nothing and returns nullopt.
std::optional<int64_t> ParseSize(std::string_view text) {
  int shift = 0;
  if (!text.empty()) {
    switch (ToLower(text.back())) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      default: break;
    }
    if (shift != 0) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Rejects before multiplying: value*10+digit fits only when value <= (kMax-digit)/10, so no
    // intermediate ever overflows.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Checked before the shift: "8589934592G" is 2^33 << 30 = 2^63, above kMax >> 30 = 2^33-1, so it
  // is refused.
  if (value > (kMax >> shift)) return std::nullopt;
  return value << shift;
}

// The name ends at the first colon, so "sha1:ab:cd" gives hex "ab:cd", which the digit check
// rejects; the hex keeps its original case.
std::optional<HashSpec> ParseHash(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, colon);
  const std::string_view hex = text.substr(colon + 1);
  for (const HashAlgorithm& algorithm : kHashAlgorithms) {
    if (!EqualsIgnoringCase(name, algorithm.name)) continue;
    if (hex.size() != algorithm.hex_digits) return std::nullopt;
    for (char c : hex) {
      if (!IsHexDigit(c)) return std::nullopt;
    }
    return HashSpec{algorithm.type, std::string(hex)};
  }
  return std::nullopt;
}

// separator 0 means an empty name; "Accept: a: b" splits into "Accept" and "a: b".
std::optional<std::pair<std::string, std::string>> ParseHeader(std::string_view text) {
  const size_t separator = text.find(": ");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  const std::string_view name = text.substr(0, separator);
  for (char c : name) {
    if (IsSpace(c) || c == ':') return std::nullopt;
  }
  return std::make_pair(std::string(name), std::string(text.substr(separator + 2)));
}

std::string FormatBytes(int64_t bytes) {
  char buffer[32];
  if (bytes < 1024) {
    std::snprintf(buffer, sizeof(buffer), "%" PRId64 " B", bytes);
    return buffer;
  }
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Switch units before the figure would print as "1024.0".
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  std::snprintf(buffer, sizeof(buffer), "%.1f %s", value, kUnits[unit]);
  return buffer;
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buffer[32];
  const int64_t hours = seconds / 3600;
  const int64_t minutes = seconds / 60 % 60;
  const int64_t secs = seconds % 60;
  if (hours > 0) {
    std::snprintf(buffer, sizeof(buffer), "%" PRId64 ":%02" PRId64 ":%02" PRId64, hours, minutes, secs);
  } else {
    std::snprintf(buffer, sizeof(buffer), "%" PRId64 ":%02" PRId64, minutes, secs);
  }
  return buffer;
}

std::string FormatProgressLine(int64_t total, int64_t downloaded, int64_t bytes_per_second) {
  std::string line;
  const bool size_known = total > 0;
  if (size_known) {
    // Capped at 100 when downloaded meets or passes total.
    const int64_t percent = downloaded >= total ? 100 : downloaded * 100 / total;
    char buffer[8];
    std::snprintf(buffer, sizeof(buffer), "%3d%%", static_cast<int>(percent));
    line = std::string(buffer) + "  " + FormatBytes(downloaded) + " of " + FormatBytes(total);
  } else {
    line = FormatBytes(downloaded);
  }
  if (bytes_per_second < 0) return line;

  line += "  " + FormatBytes(bytes_per_second) + "/s";
  if (size_known) {
    const int64_t left = total > downloaded ? total - downloaded : 0;
    // A finished download shows "0:00 left" even when the speed is 0.
    if (left == 0) {
      line += "  " + FormatDuration(0) + " left";
    } else if (bytes_per_second > 0) {
      // Rounds up: 10 bytes left at 3 bytes/s gives 4 s.
      line += "  " + FormatDuration((left + bytes_per_second - 1) / bytes_per_second) + " left";
    } else {
      line += "  --:-- left";
    }
  }
  return line;
}

}  // namespace weft::cli
