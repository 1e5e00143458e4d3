/*
 * Pure geometry behind the window: hit-testing the title buttons, centring, unpacking mouse
 * coordinates, sizing the progress fill, converting colours and tracking a drag. WindowDrag's
 * BeginDrag stores the starting cursor and window rectangle, which DragTo reads on every move
 * until EndDrag. Sums go through 64-bit values and Saturate so that no input overflows.
 */
#include "window/window_layout.h"

namespace kestrune {
namespace {

bool Contains(const Rect& box, int32_t x, int32_t y) {
  return box.left <= x && x <= box.right && box.top <= y && y <= box.bottom;
}

// Screen coordinates are far from the 32-bit limits; saturating keeps a
// nonsense input from being undefined behaviour.
int32_t Saturate(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

HoverTarget HitTest(const WindowLayout& layout, int32_t x, int32_t y) {
  if (Contains(layout.closeBox, x, y)) return HoverTarget::CloseBox;
  if (Contains(layout.minimiseBox, x, y)) return HoverTarget::MinimiseBox;
  return HoverTarget::None;
}

Point CentredWindowOrigin(int32_t desktop_right, int32_t desktop_bottom) {
  // A desktop ending at (1920, 1080) gives ((1920 - 570) / 2, (1080 - 280) / 2) = (675, 400).
  return {Saturate((int64_t{desktop_right} - kWindowWidth) / 2),
          Saturate((int64_t{desktop_bottom} - kWindowHeight) / 2)};
}

Point PointerFromLParam(int64_t lparam) {
  // An lParam of 0xFFFF0005 gives low 5 and high 0xFFFF, which the int16_t casts read as (5, -1).
  const auto low = static_cast<uint16_t>(static_cast<uint64_t>(lparam) & 0xFFFF);
  const auto high = static_cast<uint16_t>((static_cast<uint64_t>(lparam) >> 16) & 0xFFFF);
  return {static_cast<int16_t>(low), static_cast<int16_t>(high)};
}

int32_t BarFillWidth(int32_t bar_width, float fraction) {
  const float product = static_cast<float>(bar_width) * fraction;
  // Converting a float outside the integer's range is undefined; such a
  // product (or NaN, which fails both comparisons) counts as no fill.
  int32_t fill = 0;
  // For a 460-pixel bar, 0.5 gives 230, while 1.5 gives 690, which is clamped to 460.
  if (product >= -2147483648.0f && product < 2147483648.0f) fill = static_cast<int32_t>(product);
  if (fill > bar_width) return bar_width;
  if (fill < 0) return 0;
  return fill;
}

Rect BarFillRect(const Rect& bar, float fraction) {
  Rect fill = bar;
  fill.right = bar.left + BarFillWidth(bar.Width(), fraction);
  return fill;
}

uint32_t ColourRefFromRgb(uint32_t rgb) {
  const uint32_t red = (rgb >> 16) & 0xFF;
  const uint32_t green = (rgb >> 8) & 0xFF;
  const uint32_t blue = rgb & 0xFF;
  // Swaps the outer bytes, so 0x112233 becomes 0x332211.
  return red | (green << 8) | (blue << 16);
}

void WindowDrag::BeginDrag(Point cursor, const Rect& window) {
  dragStartCursor = cursor;
  dragStartWindowRect = window;
  dragging_ = true;
}

Point WindowDrag::DragTo(Point cursor) const {
  // For a window starting at left 100 with the cursor at x 300, moving the cursor to 350 gives a
  // left edge of 150.
  return {Saturate(int64_t{dragStartWindowRect.left} + cursor.x - dragStartCursor.x),
          Saturate(int64_t{dragStartWindowRect.top} + cursor.y - dragStartCursor.y)};
}

}  // namespace kestrune
