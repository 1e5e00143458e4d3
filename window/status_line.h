#pragma once

// What the status line under the progress bar reads, decided from one
// snapshot of the launcher's status: a failure outranks progress, and
// progress outranks the waiting text.

#include <string>
#include <vector>

#include "launcher/kestrune.h"

namespace kestrune {

inline constexpr char kWaitingText[] = "Prepare to download...., please wait";
inline constexpr char kErrorPrefix[] = "ERROR: ";

enum class TextAlignment {
  kCentre,
  kLeft,
  kRight,
};

struct StatusText {
  std::string text;
  TextAlignment alignment = TextAlignment::kLeft;
  friend bool operator==(const StatusText&, const StatusText&) = default;
};

// The texts to draw into the status rectangle, in drawing order: the
// failure line or the waiting text alone, centred; or the time-left text on
// the left and the sizes-and-speed text on the right (drawn even when empty).
std::vector<StatusText> StatusLine(const LauncherStatus& status);

}  // namespace kestrune
