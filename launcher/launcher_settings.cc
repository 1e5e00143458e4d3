/*
 * Fills the built-in settings block once, ending each text at its length field, and turns a text
 * back into a string of exactly that length.
 */
#include "launcher/launcher_settings.h"

namespace kestrune {
namespace {

void Terminate(char* text, uint16_t length) {
  // Writes into the byte just after the counted text, which the storage reserves for it; a null
  // text is skipped.
  if (text != nullptr) text[length] = '\0';
}

}  // namespace

void FillSettings(LauncherSettings& block, const LauncherSettings& values) {
  if (block.filled) return;
  block = values;
  Terminate(block.controlFileUrl, block.controlFileUrlLength);
  Terminate(block.installerParameters, block.installerParametersLength);
  Terminate(block.launcherParameters, block.launcherParametersLength);
  Terminate(block.fontFaceName, block.fontFaceNameLength);
  Terminate(block.uninstallKeyPath, block.uninstallKeyPathLength);
  block.filled = true;
}

std::string SettingsText(const char* text, uint16_t length) {
  if (text == nullptr) return {};
  return std::string(text, length);
}

}  // namespace kestrune
