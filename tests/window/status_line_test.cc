/*
 * Checks how StatusLine turns a LauncherStatus into the texts the window draws. A non-empty error
 * wins and is shown centred with "ERROR: " in front. Otherwise a non-empty left progress text
 * gives a left entry and a right entry, and anything else shows the centred waiting text.
 */
#include "window/status_line.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

LauncherStatus Make(std::string left, std::string right, std::string error) {
  LauncherStatus status;
  // The fraction is non-zero in every case, so the waiting text is chosen from the texts alone and
  // not from the progress being zero.
  status.progressFraction = 0.25f;
  status.progressLeftText = std::move(left);
  status.progressRightText = std::move(right);
  status.errorText = std::move(error);
  return status;
}

TEST(StatusLineTest, FailureOutranksProgressWhichOutranksWaiting) {
  struct Case {
    LauncherStatus status;
    std::vector<StatusText> expected;
  };
  const Case cases[] = {
      {Make("", "", ""), {{"Prepare to download...., please wait", TextAlignment::kCentre}}},
      // An empty first text brings the waiting text back, whatever the second says.
      {Make("", "1 MB of 40 MB | 512 KB/s", ""), {{"Prepare to download...., please wait", TextAlignment::kCentre}}},
      {Make("ETA 1 minutes 16 seconds", "1.5 MB of 40 MB | 512.3 KB/s", ""),
       {{"ETA 1 minutes 16 seconds", TextAlignment::kLeft}, {"1.5 MB of 40 MB | 512.3 KB/s", TextAlignment::kRight}}},
      // The right text is drawn even when empty.
      {Make("ETA 0 seconds", "", ""), {{"ETA 0 seconds", TextAlignment::kLeft}, {"", TextAlignment::kRight}}},
      {Make("", "", "Invalid config file!"), {{"ERROR: Invalid config file!", TextAlignment::kCentre}}},
      {Make("ETA 3 seconds", "2 MB of 8 MB | 2 MB/s", "Installer verification failed!"),
       {{"ERROR: Installer verification failed!", TextAlignment::kCentre}}},
  };
  for (const Case& c : cases) {
    // The left and error texts streamed here identify which case failed.
    EXPECT_EQ(StatusLine(c.status), c.expected) << c.status.progressLeftText << "|" << c.status.errorText;
  }
}

}  // namespace
}  // namespace kestrune
