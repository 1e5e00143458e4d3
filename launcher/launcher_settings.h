#pragma once

// The built-in settings block: everything that makes one build of the
// launcher serve one product. The block only points at data built into the
// program (generated from product/<name>/ at build time); it owns nothing.

#include <cstdint>
#include <string>

namespace kestrune {

struct LauncherSettings {
  const uint8_t* backgroundImage = nullptr;  // PNG, 570 x 280
  const uint8_t* closeImage = nullptr;       // PNG, 16 x 16
  const uint8_t* minimiseImage = nullptr;    // PNG, 16 x 16
  const uint8_t* fontData = nullptr;         // font file to add to the process
  // Texts are 8-bit (UTF-8). Each counts only up to its length field; its
  // storage has room for a terminator right after that length.
  char* controlFileUrl = nullptr;
  char* installerParameters = nullptr;
  char* launcherParameters = nullptr;
  char* fontFaceName = nullptr;
  char* uninstallKeyPath = nullptr;  // under the current user's hive
  uint32_t backgroundImageSize = 0;
  uint32_t closeImageSize = 0;
  uint32_t minimiseImageSize = 0;
  uint32_t fontDataSize = 0;  // 0 or 1: no font
  uint32_t barTrackRgb = 0;   // 0xRRGGBB
  uint32_t barFillRgb = 0;
  uint32_t textRgb = 0;
  uint16_t controlFileUrlLength = 0;
  uint16_t installerParametersLength = 0;
  uint16_t launcherParametersLength = 0;
  uint16_t fontFaceNameLength = 0;
  uint16_t uninstallKeyPathLength = 0;
  bool filled = false;
  // Certificate authorities (PEM) to trust for the distribution server in
  // addition to the system's; size 0 = the system's trust only.
  const uint8_t* caBundle = nullptr;
  uint32_t caBundleSize = 0;
};

// The values of this build's product, not yet filled (`filled` is false).
const LauncherSettings& BuiltInSettings();

// Fills `block` from `values` once: copies the pointers, sizes, colours and
// lengths, puts a terminator after each text's length (so a length shorter
// than the stored text cuts it) and sets `filled`. A filled block is left
// alone.
void FillSettings(LauncherSettings& block, const LauncherSettings& values);

// A text of the block as a string of exactly `length` bytes.
std::string SettingsText(const char* text, uint16_t length);

}  // namespace kestrune
