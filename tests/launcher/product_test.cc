// The settings block generated from tests/launcher/product/, a description
// with awkward values, as the build generates the chosen product's block.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher_settings.h"

namespace kestrune {
namespace {

TEST(ProductDescriptionTest, EveryValueComesThroughByteForByte) {
  LauncherSettings block;
  FillSettings(block, BuiltInSettings());
  EXPECT_STREQ(block.controlFileUrl,
               "https://dl.example/a;b/\"q\"/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/latest.yml");
  EXPECT_EQ(block.controlFileUrlLength, std::strlen(block.controlFileUrl));
  EXPECT_STREQ(block.uninstallKeyPath, "SOFTWARE\\Test\\Uninstall\\Kestrune Test");
  EXPECT_STREQ(block.installerParameters, "/S /D=C:\\Program Files\\Test");
  EXPECT_STREQ(block.launcherParameters, "--lang \"ru\"");
  EXPECT_STREQ(block.fontFaceName, "Segoe UI");
  EXPECT_EQ(block.fontFaceNameLength, 8);
  EXPECT_EQ(block.barTrackRgb, 0x010203u);
  EXPECT_EQ(block.barFillRgb, 0xA0B0C0u);
  EXPECT_EQ(block.textRgb, 0xFFFFFFu);

  ASSERT_EQ(block.backgroundImageSize, 256u);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(block.backgroundImage[i], i);
  // Artwork that is neither named nor found stays empty.
  EXPECT_EQ(block.closeImageSize, 0u);
  EXPECT_EQ(block.minimiseImageSize, 0u);
  ASSERT_EQ(block.fontDataSize, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.fontData), 4), "FONT");
  ASSERT_EQ(block.caBundleSize, 63u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.caBundle), block.caBundleSize),
            "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n");
}

}  // namespace
}  // namespace kestrune
