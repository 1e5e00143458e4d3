#pragma once

// The launcher's one window: a borderless 570 x 280 popup, centred, with a
// close and a minimise button painted into its top-right corner; a press
// anywhere else drags it. It shows the artwork, the progress bar and the
// status line of the launcher object it is given, and owns the message loop.

#include <windows.h>

#include "launcher/kestrune.h"
#include "launcher/platform_win.h"
#include "window/window_layout.h"

namespace kestrune {

class KestruneWindow {
 public:
  // `launcher` and `platform` outlive the window.
  KestruneWindow(HINSTANCE instance, int showCommand, Kestrune& launcher, Win32LauncherPlatform& platform);
  KestruneWindow(const KestruneWindow&) = delete;
  KestruneWindow& operator=(const KestruneWindow&) = delete;

  // Registers the class, creates and shows the window and runs the message
  // loop until the window is gone; the process's exit code.
  int Run();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Dispatch(UINT message, LPARAM lParam);

  void OnCreate();
  void OnPaint();
  void OnMouseMove(Point client);
  void OnLeftButtonDown(Point client);
  void OnLeftButtonUp();
  void OnDestroy();

  HINSTANCE instance;
  int showCommand;
  Kestrune& launcher;
  Win32LauncherPlatform& platform;

  HWND window = nullptr;
  wchar_t windowTitle[300] = {};
  wchar_t windowClass[300] = {};
  WindowLayout layout;
  HoverTarget hoverTarget = HoverTarget::None;
  WindowDrag drag;
  HANDLE fontResource = nullptr;

  // Made once at creation. The font is deleted at teardown; the bitmaps and
  // brushes go with the process.
  HBITMAP backgroundBitmap = nullptr;
  HBITMAP closeBitmap = nullptr;
  HBITMAP minimiseBitmap = nullptr;
  HFONT textFont = nullptr;
  HBRUSH barBrush = nullptr;
  HBRUSH barFillBrush = nullptr;
  COLORREF textColour = 0;
};

}  // namespace kestrune
