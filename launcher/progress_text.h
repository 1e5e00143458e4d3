#pragma once

// The figures and texts the window shows while the installer downloads.
// Sizes are 64-bit throughout, so installers of 2 GiB and more show their
// true size and fraction.

#include <cstdint>
#include <string>

namespace kestrune {

// "%d %s" for a whole count of a unit, "%.1f %s" otherwise, the unit being
// the largest of B, KB, MB, ... (steps of 1024) that keeps the value >= 1.
// 1536 gives "1.5 KB", 1048575 "1024.0 KB", -1 "-1 B".
std::string FormatSize(int64_t bytes);

// The time left in the words "seconds", "minutes" and "days" only:
//   below 60 s           "N seconds"                   (negative values too)
//   below one day        "M minutes" or "M minutes S seconds"
//   one day and more     "D days" or "D days M minutes" (seconds dropped)
// Hours are written as minutes ("90 minutes"), because the unit words have
// no word for them.
std::string FormatTimeLeft(int64_t seconds);

// downloaded / total as a float, not clamped: a total of 0 gives NaN (nothing
// downloaded) or an infinity, a total of -1 (size unknown) a negative value.
float ProgressFraction(int64_t total, int64_t downloaded);

// Whole seconds left at `bytes_per_second` (> 0), truncated toward zero.
int64_t SecondsLeft(int64_t total, int64_t downloaded, int64_t bytes_per_second);

}  // namespace kestrune
