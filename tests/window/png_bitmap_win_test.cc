/*
 * Checks that LoadPngBitmap turns the built-in background artwork into a 32-bit GDI bitmap at its
 * decoded size, and that undecodable bytes still give a usable 1x1 bitmap. Describe reads each
 * bitmap's header through GetObjectW, and each test deletes the bitmap it made.
 */
#include "window/png_bitmap_win.h"

#include <gtest/gtest.h>

#include "launcher/launcher_settings.h"

namespace kestrune {
namespace {

BITMAP Describe(HBITMAP bitmap) {
  BITMAP info = {};
  // If GetObjectW fails, info stays zeroed, so the size checks fail instead of reading garbage.
  GetObjectW(bitmap, sizeof info, &info);
  return info;
}

TEST(PngBitmapWinTest, ArtworkBecomesA32BitBitmapOfItsSize) {
  const LauncherSettings& settings = BuiltInSettings();
  HBITMAP bitmap = LoadPngBitmap(settings.backgroundImage, settings.backgroundImageSize);
  ASSERT_NE(bitmap, nullptr);
  const BITMAP info = Describe(bitmap);
  EXPECT_EQ(info.bmWidth, 570);
  EXPECT_EQ(info.bmHeight, 280);
  EXPECT_EQ(info.bmBitsPixel, 32);
  DeleteObject(bitmap);
}

// Nothing recognisable, no message, and the window goes on.
TEST(PngBitmapWinTest, UnreadableBytesGiveTheOneByOneBitmap) {
  const uint8_t not_png[] = {1, 2, 3, 4};
  HBITMAP bitmap = LoadPngBitmap(not_png, sizeof not_png);
  ASSERT_NE(bitmap, nullptr);
  const BITMAP info = Describe(bitmap);
  EXPECT_EQ(info.bmWidth, 1);
  EXPECT_EQ(info.bmHeight, 1);
  // One bit per pixel, so the fallback is a monochrome bitmap.
  EXPECT_EQ(info.bmBitsPixel, 1);
  DeleteObject(bitmap);
}

}  // namespace
}  // namespace kestrune
