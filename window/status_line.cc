#include "window/status_line.h"

namespace kestrune {

std::vector<StatusText> StatusLine(const LauncherStatus& status) {
  if (!status.errorText.empty()) return {{kErrorPrefix + status.errorText, TextAlignment::kCentre}};
  // Until a report brings a time-left text (the control-file phase reports
  // nothing), the user is told that something is coming.
  if (status.progressLeftText.empty()) return {{kWaitingText, TextAlignment::kCentre}};
  return {{status.progressLeftText, TextAlignment::kLeft}, {status.progressRightText, TextAlignment::kRight}};
}

}  // namespace kestrune
