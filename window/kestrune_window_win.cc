#include "window/kestrune_window_win.h"

#include <string>

#include "launcher/launcher_settings.h"
#include "support/utils.h"
#include "window/png_bitmap_win.h"
#include "window/resource.h"
#include "window/status_line.h"

namespace kestrune {
namespace {

constexpr int kResourceTextUnits = 300;

RECT ToRect(const Rect& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// Copies `bitmap` into `target` at (x, y) through a device context of its
// own, released before returning.
void DrawBitmap(HDC compatible_with, HDC target, HBITMAP bitmap, int x, int y, int width, int height) {
  HDC source = CreateCompatibleDC(compatible_with);
  HGDIOBJ previous = SelectObject(source, bitmap);
  BitBlt(target, x, y, width, height, source, 0, 0, SRCCOPY);
  SelectObject(source, previous);
  DeleteDC(source);
}

UINT DrawTextFormat(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::kCentre:
      return DT_CENTER;
    case TextAlignment::kRight:
      return DT_RIGHT;
    case TextAlignment::kLeft:
      break;
  }
  return DT_LEFT;
}

// The launcher's texts are UTF-8; drawn as UTF-16 so that a failure text
// naming a path outside the ANSI code page reads right. Text that is not
// valid UTF-8 is drawn as the bytes stand.
void DrawStatusText(HDC target, const StatusText& text, const Rect& rect) {
  RECT bounds = ToRect(rect);
  const UINT format = DrawTextFormat(text.alignment);
  const std::wstring wide = weft::Utf8ToWide(text.text);
  if (wide.empty() && !text.text.empty()) {
    DrawTextA(target, text.text.c_str(), -1, &bounds, format);
  } else {
    DrawTextW(target, wide.c_str(), -1, &bounds, format);
  }
}

}  // namespace

KestruneWindow::KestruneWindow(HINSTANCE instance, int showCommand, Kestrune& launcher,
                               Win32LauncherPlatform& platform)
    : instance(instance), showCommand(showCommand), launcher(launcher), platform(platform) {}

int KestruneWindow::Run() {
  LoadStringW(instance, IDS_APP_TITLE, windowTitle, kResourceTextUnits);
  LoadStringW(instance, IDC_KESTRUNE, windowClass, kResourceTextUnits);

  WNDCLASSEXW windowClassInfo = {};
  windowClassInfo.cbSize = sizeof windowClassInfo;
  windowClassInfo.style = CS_HREDRAW | CS_VREDRAW;
  windowClassInfo.lpfnWndProc = WindowProc;
  windowClassInfo.hInstance = instance;
  windowClassInfo.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_KESTRUNE));
  windowClassInfo.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClassInfo.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClassInfo.lpszClassName = windowClass;
  windowClassInfo.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
  if (RegisterClassExW(&windowClassInfo) == 0) {
    MessageBoxW(nullptr, L"Failed to register the window class", L"Windows Error!", MB_OK);
    return 0;
  }

  RECT desktop = {};
  GetClientRect(GetDesktopWindow(), &desktop);
  const Point origin = CentredWindowOrigin(desktop.right, desktop.bottom);

  // Creation runs OnCreate, and with it the launch decision: by the time
  // this returns the installed launcher may have been started (and the
  // process ended) or the control-file download begun.
  HWND created = CreateWindowExW(0, windowClass, windowTitle, WS_POPUP | WS_MINIMIZEBOX, origin.x, origin.y,
                                 kWindowWidth, kWindowHeight, nullptr, nullptr, instance, this);
  if (created == nullptr) return 0;
  if (launcher.LauncherStartDeclined()) {
    // The user said no to starting the installed launcher: end without ever
    // showing the window.
    DestroyWindow(created);
    return 0;
  }
  window = created;
  platform.SetWindow(window);

  // The layout is in place before the first paint.
  layout = WindowLayout{};

  const LauncherSettings& settings = launcher.Settings();
  if (settings.fontDataSize > 1) {
    DWORD fonts = 0;
    // The call takes a non-const pointer but only reads the font's bytes.
    fontResource =
        AddFontMemResourceEx(const_cast<uint8_t*>(settings.fontData), settings.fontDataSize, nullptr, &fonts);
    if (fontResource == nullptr) MessageBoxW(nullptr, L"Font add fails", L"Error", MB_OK);
  }

  ShowWindow(window, showCommand);
  UpdateWindow(window);

  HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_KESTRUNE));
  MSG message = {};
  // Only the quit message (0) ends the loop; an error (-1) does not.
  while (GetMessageW(&message, nullptr, 0, 0) != 0) {
    if (TranslateAcceleratorW(message.hwnd, accelerators, &message) == 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return static_cast<int>(message.wParam);
}

LRESULT CALLBACK KestruneWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* self = static_cast<KestruneWindow*>(creation->lpCreateParams);
    SetLastError(0);
    if (SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self)) == 0 && GetLastError() != 0) {
      return FALSE;
    }
    // Creation needs the handle (for the font's device context) before
    // CreateWindowExW returns it.
    self->window = window;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  auto* self = reinterpret_cast<KestruneWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (message == WM_ERASEBKGND) return 1;  // the paint covers the whole client area
  self->Dispatch(message, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

void KestruneWindow::Dispatch(UINT message, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate();
      break;
    case WM_DESTROY:
      OnDestroy();
      break;
    case WM_PAINT:
      OnPaint();
      break;
    case WM_MOUSEMOVE:
      OnMouseMove(PointerFromLParam(lParam));
      break;
    case WM_LBUTTONDOWN:
      OnLeftButtonDown(PointerFromLParam(lParam));
      break;
    case WM_LBUTTONUP:
      OnLeftButtonUp();
      break;
    default:
      break;
  }
}

void KestruneWindow::OnCreate() {
  const LauncherSettings& settings = launcher.Settings();
  backgroundBitmap = LoadPngBitmap(settings.backgroundImage, settings.backgroundImageSize);
  closeBitmap = LoadPngBitmap(settings.closeImage, settings.closeImageSize);
  minimiseBitmap = LoadPngBitmap(settings.minimiseImage, settings.minimiseImageSize);

  barBrush = CreateSolidBrush(ColourRefFromRgb(settings.barTrackRgb));
  barFillBrush = CreateSolidBrush(ColourRefFromRgb(settings.barFillRgb));
  textColour = ColourRefFromRgb(settings.textRgb);

  // Ten points as a character height at the screen's resolution.
  LOGFONTW description = {};
  HDC screen = GetDC(window);
  description.lfHeight = -MulDiv(10, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(window, screen);
  description.lfWeight = FW_NORMAL;
  description.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  // An empty face lets the system pick a TrueType face; a longer one than
  // the description holds is cut.
  const std::wstring face = weft::Utf8ToWide(SettingsText(settings.fontFaceName, settings.fontFaceNameLength));
  face.copy(description.lfFaceName, LF_FACESIZE - 1);
  textFont = CreateFontIndirectW(&description);

  launcher.TakeLaunchDecision();
}

void KestruneWindow::OnPaint() {
  PAINTSTRUCT paint;
  HDC target = BeginPaint(window, &paint);
  RECT client = {};
  GetClientRect(window, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;

  // The whole picture is composed off screen and copied in one transfer, so
  // that a repaint on every progress report does not flicker.
  HDC buffer = CreateCompatibleDC(nullptr);
  HBITMAP bufferBitmap = CreateBitmap(width, height, 1, 32, nullptr);
  HGDIOBJ previousBitmap = SelectObject(buffer, bufferBitmap);

  DrawBitmap(target, buffer, backgroundBitmap, 0, 0, width, height);
  DrawBitmap(target, buffer, closeBitmap, layout.closeBox.left, layout.closeBox.top, kTitleButtonImageSize,
             kTitleButtonImageSize);
  DrawBitmap(target, buffer, minimiseBitmap, layout.minimiseBox.left, layout.minimiseBox.top, kTitleButtonImageSize,
             kTitleButtonImageSize);

  // One consistent copy of what the workers last reported.
  const LauncherStatus status = launcher.Status();

  const RECT track = ToRect(layout.barRect);
  FillRect(buffer, &track, barBrush);
  layout.barFillRect = BarFillRect(layout.barRect, status.progressFraction);
  if (layout.barFillRect.Width() > 0) {
    const RECT fill = ToRect(layout.barFillRect);
    FillRect(buffer, &fill, barFillBrush);
  }

  SetTextColor(buffer, textColour);
  SetBkMode(buffer, TRANSPARENT);
  HGDIOBJ previousFont = SelectObject(buffer, textFont);
  for (const StatusText& text : StatusLine(status)) DrawStatusText(buffer, text, layout.textRect);
  SelectObject(buffer, previousFont);

  BitBlt(target, 0, 0, width, height, buffer, 0, 0, SRCCOPY);
  SelectObject(buffer, previousBitmap);
  DeleteObject(bufferBitmap);
  DeleteDC(buffer);
  EndPaint(window, &paint);
}

void KestruneWindow::OnMouseMove(Point client) {
  if (drag.dragging()) {
    POINT cursor = {client.x, client.y};
    ClientToScreen(window, &cursor);
    const Point topLeft = drag.DragTo({cursor.x, cursor.y});
    RECT current = {};
    GetWindowRect(window, &current);
    MoveWindow(window, topLeft.x, topLeft.y, current.right - current.left, current.bottom - current.top, TRUE);
  }
  // The hover state has no look of its own; it only decides what the next
  // press does, so no repaint.
  hoverTarget = HoverTarget::None;
  hoverTarget = HitTest(layout, client.x, client.y);
}

void KestruneWindow::OnLeftButtonDown(Point client) {
  // The press acts on where the pointer last moved, not on where it is now.
  switch (hoverTarget) {
    case HoverTarget::CloseBox:
      DestroyWindow(window);
      return;
    case HoverTarget::MinimiseBox:
      ShowWindow(window, SW_MINIMIZE);
      return;
    case HoverTarget::None:
      break;
  }
  SetCapture(window);
  RECT windowRect = {};
  GetWindowRect(window, &windowRect);
  POINT cursor = {client.x, client.y};
  ClientToScreen(window, &cursor);
  drag.BeginDrag({cursor.x, cursor.y},
                 {windowRect.left, windowRect.top, windowRect.right, windowRect.bottom});
}

void KestruneWindow::OnLeftButtonUp() {
  // Also a release outside the window ends the drag: the mouse is captured.
  ReleaseCapture();
  drag.EndDrag();
}

void KestruneWindow::OnDestroy() {
  // Requests of workers that are still ending no longer reach a window that
  // is going away.
  platform.SetWindow(nullptr);
  // Stops the engine before waiting, so that closing does not wait for the
  // rest of a download.
  launcher.StopDownloads();
  DeleteObject(textFont);
  textFont = nullptr;
  if (fontResource != nullptr) RemoveFontMemResourceEx(fontResource);
  fontResource = nullptr;
  PostQuitMessage(0);
}

}  // namespace kestrune
