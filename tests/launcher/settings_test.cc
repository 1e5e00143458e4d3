/*
 * Tests how FillSettings copies a settings block. The built-in block's texts must come back
 * NUL-terminated at their recorded lengths. A length shorter than the stored text cuts the copy at
 * that length, and a second fill leaves the first values in place. The literal values are checked
 * only for one product build, and other builds skip that part.
 */
#include "launcher/launcher_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kestrune {
namespace {

TEST(LauncherSettingsTest, BuiltInBlockReadsBackTerminatedAtItsLengths) {
  LauncherSettings block;
  // FillSettings takes the block to fill first and the source values second, so everything after
  // this is read back from the copy, not from BuiltInSettings().
  FillSettings(block, BuiltInSettings());
  ASSERT_TRUE(block.filled);
  const struct {
    const char* text;
    uint16_t length;
  } texts[] = {{block.controlFileUrl, block.controlFileUrlLength},
               {block.installerParameters, block.installerParametersLength},
               {block.launcherParameters, block.launcherParametersLength},
               {block.fontFaceName, block.fontFaceNameLength},
               {block.uninstallKeyPath, block.uninstallKeyPathLength}};
  // strlen stopping exactly at the recorded length shows that each copy was terminated right
  // there, with no stray bytes before the terminator.
  for (const auto& t : texts) {
    ASSERT_NE(t.text, nullptr);
    EXPECT_EQ(std::strlen(t.text), t.length);
  }
  EXPECT_GT(block.controlFileUrlLength, 0);
  EXPECT_GT(block.uninstallKeyPathLength, 0);
  EXPECT_NE(block.fontData, nullptr);

  // The literal values below belong to one product build; any other KESTRUNE_PRODUCT_NAME skips
  // them, after the generic checks above have already run.
  if (std::string(KESTRUNE_PRODUCT_NAME) != "corvessa") GTEST_SKIP() << "values of product " << KESTRUNE_PRODUCT_NAME;
  EXPECT_STREQ(block.controlFileUrl, "https://dl.corvessa.example/launcher/win64/alpha/latest.yml");
  EXPECT_STREQ(block.uninstallKeyPath, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorvessaLauncher");
  EXPECT_STREQ(block.installerParameters, "");
  EXPECT_STREQ(block.launcherParameters, "");
  EXPECT_STREQ(block.fontFaceName, "");
  EXPECT_EQ(block.barTrackRgb, 0x1E1F21u);
  EXPECT_EQ(block.barFillRgb, 0xFCB004u);
  EXPECT_EQ(block.textRgb, 0xFFFFFFu);
  // No font: one zero byte.
  EXPECT_EQ(block.fontDataSize, 1u);
  EXPECT_EQ(block.fontData[0], 0);
  EXPECT_EQ(block.caBundleSize, 0u);
}

TEST(LauncherSettingsTest, LengthShorterThanTheStoredTextCutsIt) {
  // The three trailing characters lie past the length given below, so only the prefix before them
  // may reach the block.
  char url[] = "https://h/launcher/win64/alpha/latest.ymlXYZ";
  LauncherSettings values;
  values.controlFileUrl = url;
  values.controlFileUrlLength = static_cast<uint16_t>(std::strlen(url) - 3);
  LauncherSettings block;
  FillSettings(block, values);
  EXPECT_STREQ(block.controlFileUrl, "https://h/launcher/win64/alpha/latest.yml");
  // SettingsText reads the text back through its length and must agree with the terminated copy.
  EXPECT_EQ(SettingsText(block.controlFileUrl, block.controlFileUrlLength), "https://h/launcher/win64/alpha/latest.yml");
}

TEST(LauncherSettingsTest, FilledOnce) {
  char first[] = "first";
  char second[] = "second";
  LauncherSettings values;
  values.controlFileUrl = first;
  values.controlFileUrlLength = 5;
  LauncherSettings block;
  FillSettings(block, values);
  values.controlFileUrl = second;
  values.controlFileUrlLength = 6;
  // This second fill, with another text and length, is ignored: the expectation below still finds
  // the first text.
  FillSettings(block, values);
  EXPECT_STREQ(block.controlFileUrl, "first");
}

}  // namespace
}  // namespace kestrune
