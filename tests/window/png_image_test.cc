#include "window/png_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "launcher/launcher_settings.h"

namespace kestrune {
namespace {

bool AllOpaque(const DecodedImage& image) {
  for (size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

// The artwork built into this program decodes to the sizes the window draws
// it at, opaque everywhere (the paint copies without blending).
TEST(PngImageTest, BuiltInArtworkDecodesToItsWindowSizes) {
  const LauncherSettings& settings = BuiltInSettings();
  struct Case {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t width, height;
  };
  const Case cases[] = {
      {settings.backgroundImage, settings.backgroundImageSize, 570, 280},
      {settings.closeImage, settings.closeImageSize, 16, 16},
      {settings.minimiseImage, settings.minimiseImageSize, 16, 16},
  };
  for (const Case& c : cases) {
    const DecodedImage image = DecodePngBgra(c.bytes, c.size);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.pixels.size(), size_t{c.width} * c.height * 4);
    EXPECT_TRUE(AllOpaque(image));
  }
}

// The 4-bit palette minimise image: a grey bar in rows 7 and 8 across the
// full width on navy, in blue-green-red-alpha order.
TEST(PngImageTest, PaletteImageComesOutAsBgra) {
  const LauncherSettings& settings = BuiltInSettings();
  const DecodedImage image = DecodePngBgra(settings.minimiseImage, settings.minimiseImageSize);
  ASSERT_EQ(image.pixels.size(), 1024u);
  auto pixel = [&](int x, int y) { return &image.pixels[(y * 16 + x) * 4]; };
  for (int x = 0; x < 16; ++x) {
    for (int y = 0; y < 16; ++y) {
      const uint8_t* p = pixel(x, y);
      const bool bar = y == 7 || y == 8;
      // Grey is about equal in all three; navy has more blue than red.
      if (bar) {
        EXPECT_GT(p[2], 120) << x << "," << y;
      } else {
        EXPECT_LT(p[2], 40) << x << "," << y;
        EXPECT_GT(p[0], p[2]) << x << "," << y;
      }
    }
  }
}

TEST(PngImageTest, UnreadableBytesGiveAnEmptyImage) {
  const uint8_t not_png[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_EQ(DecodePngBgra(not_png, sizeof not_png).width, 0u);
  EXPECT_TRUE(DecodePngBgra(not_png, sizeof not_png).pixels.empty());
  EXPECT_EQ(DecodePngBgra(not_png, 0).width, 0u);
  EXPECT_EQ(DecodePngBgra(nullptr, 10).height, 0u);
}

// A file cut inside its image data keeps its size; what was not decoded
// stays zero.
TEST(PngImageTest, DamagedImageDataKeepsTheSizeAndLeavesZeros) {
  const LauncherSettings& settings = BuiltInSettings();
  const DecodedImage image = DecodePngBgra(settings.backgroundImage, settings.backgroundImageSize / 2);
  EXPECT_EQ(image.width, 570u);
  EXPECT_EQ(image.height, 280u);
  ASSERT_EQ(image.pixels.size(), 570u * 280u * 4u);
  EXPECT_EQ(image.pixels.back(), 0);
}

}  // namespace
}  // namespace kestrune
