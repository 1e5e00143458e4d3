/*
 * Turns byte counts, download progress and rates into the figures and texts the window shows.
 * FormatSize scales by 1024 through a fixed table of units. FormatTimeLeft splits seconds into at
 * most two units through OneUnit and TwoUnits. The two ratio functions compute in double before
 * converting back.
 */
#include "launcher/progress_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kestrune {
namespace {

constexpr std::array<const char*, 7> kSizeUnits = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
constexpr const char* kSeconds = "seconds";
constexpr const char* kMinutes = "minutes";
constexpr const char* kDays = "days";
constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

std::string OneUnit(int64_t count, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(count), unit);
  return text;
}

std::string TwoUnits(int64_t count, const char* unit, int64_t rest, const char* rest_unit) {
  char text[96];
  std::snprintf(text, sizeof text, "%lld %s %lld %s", static_cast<long long>(count), unit,
                static_cast<long long>(rest), rest_unit);
  return text;
}

}  // namespace

std::string FormatSize(int64_t bytes) {
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // The index stops at EB, so the largest values stay in exabytes; multiplying by 1/1024, a power
  // of two, adds no rounding.
  while (value >= 1024.0 && unit + 1 < kSizeUnits.size()) {
    value *= 1.0 / 1024.0;
    ++unit;
  }
  char text[64];
  // Example: 1048575 bytes scale to about 1023.999 KB, which is not whole, and %.1f rounds it to
  // "1024.0 KB"; 2048 gives exactly 2 and prints "2 KB".
  if (value == std::trunc(value)) {
    std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(value), kSizeUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kSizeUnits[unit]);
  }
  return text;
}

std::string FormatTimeLeft(int64_t seconds) {
  if (seconds < kMinute) return OneUnit(seconds, kSeconds);
  if (seconds < kDay) {
    const int64_t minutes = seconds / kMinute;
    const int64_t rest = seconds % kMinute;
    // Example: 5400 gives "90 minutes"; 125 gives "2 minutes 5 seconds".
    return rest == 0 ? OneUnit(minutes, kMinutes) : TwoUnits(minutes, kMinutes, rest, kSeconds);
  }
  const int64_t days = seconds / kDay;
  // Seconds beyond the minutes are dropped: 86461 gives 1 day and 1 minute, printed "1 days 1
  // minutes".
  const int64_t minutes = seconds % kDay / kMinute;
  return minutes == 0 ? OneUnit(days, kDays) : TwoUnits(days, kDays, minutes, kMinutes);
}

float ProgressFraction(int64_t total, int64_t downloaded) {
  if (total == 0) {
    // Spelled out: a division by zero is not something to leave to the
    // compiler, even in floating point.
    if (downloaded == 0) return std::numeric_limits<float>::quiet_NaN();
    return downloaded > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(static_cast<double>(downloaded) / static_cast<double>(total));
}

int64_t SecondsLeft(int64_t total, int64_t downloaded, int64_t bytes_per_second) {
  // A zero or negative rate answers 0 instead of dividing.
  if (bytes_per_second <= 0) return 0;
  const double left = (static_cast<double>(total) - static_cast<double>(downloaded)) /
                      static_cast<double>(bytes_per_second);
  // Clamped so that the conversion back to an integer is always defined.
  constexpr double kLimit = 9.0e18;
  if (left >= kLimit) return static_cast<int64_t>(kLimit);
  if (left <= -kLimit) return -static_cast<int64_t>(kLimit);
  // Example: total 1000 and downloaded 250 at 300 bytes per second give 2.5, returned as 2; a
  // download past its total gives a negative count.
  return static_cast<int64_t>(left);
}

}  // namespace kestrune
