#pragma once

// The window's geometry and pointer logic, free of any window system: the
// fixed rectangles, which title button a point is on, where a drag puts the
// window, how far the progress bar is filled. The Win32 shell only carries
// these answers to the system.

#include <cstdint>

namespace kestrune {

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A borderless popup: client and window origin coincide.
inline constexpr int32_t kWindowWidth = 570;
inline constexpr int32_t kWindowHeight = 280;
// The close and minimise images are drawn at their own size.
inline constexpr int32_t kTitleButtonImageSize = 16;

// Client coordinates.
struct WindowLayout {
  Rect barRect{55, 200, 515, 210};      // progress bar track, 460 x 10
  Rect barFillRect{55, 200, 515, 210};  // the painter moves its right edge
  Rect textRect{55, 215, 515, 235};     // status line, 460 x 20
  Rect closeBox{544, 10, 560, 26};
  Rect minimiseBox{512, 10, 528, 26};
};

enum class HoverTarget : int32_t {
  None = 0,
  CloseBox = 1,
  MinimiseBox = 2,
};

// All four edges count as inside, so each 16 x 16 box answers on 17 x 17
// points.
HoverTarget HitTest(const WindowLayout& layout, int32_t x, int32_t y);

// Top-left corner that centres the window on a desktop whose client
// rectangle ends at (right, bottom); truncating division, so a desktop
// narrower than the window gives a negative position.
Point CentredWindowOrigin(int32_t desktop_right, int32_t desktop_bottom);

// The pointer position packed into a mouse message's lParam: x in the low
// 16 bits, y in the next 16, each signed, since a captured pointer left of or
// above the window has negative client coordinates.
Point PointerFromLParam(int64_t lparam);

// Pixels of a bar `bar_width` wide that `fraction` fills: truncated toward
// zero and clamped to [0, bar_width]. A fraction that is not a number, or
// whose product does not fit 32 bits, fills nothing.
int32_t BarFillWidth(int32_t bar_width, float fraction);
// `bar` with its right edge moved to the fill's end.
Rect BarFillRect(const Rect& bar, float fraction);

// 0xRRGGBB to the platform's colour reference, 0x00BBGGRR.
uint32_t ColourRefFromRgb(uint32_t rgb);

// Dragging the window by any point outside the title buttons. The position
// is always computed from where the drag began, never accumulated step by
// step, so many small moves end exactly where one big one would.
class WindowDrag {
 public:
  // `cursor` and `window` in screen coordinates.
  void BeginDrag(Point cursor, const Rect& window);
  // The window's new top-left corner for the cursor at `cursor` (screen).
  Point DragTo(Point cursor) const;
  void EndDrag() { dragging_ = false; }
  bool dragging() const { return dragging_; }

 private:
  bool dragging_ = false;
  Rect dragStartWindowRect;
  Point dragStartCursor;
};

}  // namespace kestrune
