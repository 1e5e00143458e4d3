/*
 * Checks the fixed geometry of the launcher window and the arithmetic behind it: button hit
 * testing, centring on the desktop, decoding the pointer from a message parameter, the progress
 * bar fill, colour byte order and window dragging. Each test uses a default WindowLayout or a free
 * function with worked numbers, so a changed constant shows up as one specific mismatch.
 */
#include "window/window_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune {
namespace {

TEST(WindowLayoutTest, HitTestCountsAllFourEdgesOfEachButton) {
  const WindowLayout layout;
  struct Case {
    int32_t x, y;
    HoverTarget expected;
  };
  // The close box covers x 544..560 and y 10..26 with both ends included, and the minimise box
  // covers x 512..528. The pixel just past each edge misses, and so does x 536 in the gap between
  // the two boxes.
  const Case cases[] = {
      {544, 10, HoverTarget::CloseBox},     {560, 26, HoverTarget::CloseBox},
      {552, 18, HoverTarget::CloseBox},     {561, 26, HoverTarget::None},
      {560, 27, HoverTarget::None},         {543, 10, HoverTarget::None},
      {544, 9, HoverTarget::None},          {512, 10, HoverTarget::MinimiseBox},
      {528, 26, HoverTarget::MinimiseBox},  {529, 10, HoverTarget::None},
      {536, 18, HoverTarget::None},         {100, 100, HoverTarget::None},
      {-5, -5, HoverTarget::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitTest(layout, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST(WindowLayoutTest, RectanglesAreTheWindowsFixedOnes) {
  const WindowLayout layout;
  EXPECT_EQ(layout.barRect, (Rect{55, 200, 515, 210}));
  EXPECT_EQ(layout.barFillRect, layout.barRect);
  EXPECT_EQ(layout.textRect, (Rect{55, 215, 515, 235}));
  EXPECT_EQ(layout.closeBox.Width(), kTitleButtonImageSize);
  EXPECT_EQ(layout.minimiseBox.Height(), kTitleButtonImageSize);
}

TEST(WindowLayoutTest, WindowIsCentredWithTruncatingDivision) {
  // (1280-570)/2 = 355 and (800-280)/2 = 260; for 1365, (1365-570)/2 = 397.5 truncates to 397.
  EXPECT_EQ(CentredWindowOrigin(1280, 800), (Point{355, 260}));
  EXPECT_EQ(CentredWindowOrigin(1365, 768), (Point{397, 244}));
  // A desktop narrower than the window puts it partly off screen.
  EXPECT_EQ(CentredWindowOrigin(400, 200), (Point{-85, -40}));
  // (571-570)/2 = 0.5 truncates to 0.
  EXPECT_EQ(CentredWindowOrigin(571, 281), (Point{0, 0}));
  EXPECT_EQ(CentredWindowOrigin(569, 279), (Point{0, 0}));  // -0.5 truncates to 0
}

TEST(WindowLayoutTest, PointerCoordinatesAreSigned16BitHalves) {
  // The low 16 bits give x = 560 and the high 16 bits give y = 26.
  EXPECT_EQ(PointerFromLParam((26 << 16) | 560), (Point{560, 26}));
  // Left of and above the window while the mouse is captured.
  EXPECT_EQ(PointerFromLParam(0xFFF6FFFB), (Point{-5, -10}));
  // Bits above the low 32 do not count.
  EXPECT_EQ(PointerFromLParam(static_cast<int64_t>(0x7FFFFFFF00010002)), (Point{2, 1}));
}

TEST(WindowLayoutTest, BarFillTruncatesClampsAndIgnoresNonsense) {
  struct Case {
    float fraction;
    int32_t fill;
  };
  // The fill is 460 times the fraction, truncated, so 0.999 gives 459.54 and then 459. Values
  // above 1 clamp to 460, while negative and non-finite values give 0.
  const Case cases[] = {
      {0.0f, 0},
      {0.5f, 230},
      {1.0f, 460},
      {0.999f, 459},
      {1.5f, 460},
      {-0.1f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 0},
      {1e30f, 0},  // the product does not fit 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BarFillWidth(460, c.fraction), c.fill) << c.fraction;
  }
  const WindowLayout layout;
  // Half of the 460-wide bar ends at 55 + 230 = 285, and the top and bottom are unchanged.
  EXPECT_EQ(BarFillRect(layout.barRect, 0.5f), (Rect{55, 200, 285, 210}));
  EXPECT_EQ(BarFillRect(layout.barRect, 0.0f).Width(), 0);
}

TEST(WindowLayoutTest, ColourReferenceSwapsRedAndBlue) {
  // The byte order is reversed, which puts red in the low byte as a GDI COLORREF expects.
  EXPECT_EQ(ColourRefFromRgb(0x1E1F21), 0x211F1Eu);
  EXPECT_EQ(ColourRefFromRgb(0xFCB004), 0x04B0FCu);
  EXPECT_EQ(ColourRefFromRgb(0xFFFFFFFF), 0xFFFFFFu);  // the top byte is cleared
}

TEST(WindowLayoutTest, DragFollowsTheCursorFromWhereItBegan) {
  WindowDrag drag;
  EXPECT_FALSE(drag.dragging());
  const Rect window{355, 260, 925, 540};
  // The drag keeps the cursor's offset from the window's top-left corner: 555-355 = 200 and
  // 360-260 = 100.
  drag.BeginDrag({555, 360}, window);
  EXPECT_TRUE(drag.dragging());
  // 100 right and 50 up in many small steps ends exactly 100 right, 50 up.
  Point topLeft;
  // The last cursor position is (655, 310), and subtracting the offset gives (455, 210), so no
  // error builds up over the steps.
  for (int step = 1; step <= 50; ++step) topLeft = drag.DragTo({555 + 2 * step, 360 - step});
  EXPECT_EQ(topLeft, (Point{455, 210}));
  // The pointer may leave the window, and the screen.
  EXPECT_EQ(drag.DragTo({-45, 0}), (Point{-245, -100}));
  drag.EndDrag();
  EXPECT_FALSE(drag.dragging());
}

}  // namespace
}  // namespace kestrune
