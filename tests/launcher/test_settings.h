#pragma once

// Settings blocks for tests, with texts the test chooses. The texts live in
// strings owned here (a string has room for the terminator the block writes).

#include <string>

#include "launcher/launcher_settings.h"

namespace kestrune::testing {

inline constexpr char kTestUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestruneTest";

class TestSettings {
 public:
  explicit TestSettings(std::string control_file_url, std::string launcher_parameters = "",
                        std::string installer_parameters = "")
      : url_(std::move(control_file_url)),
        key_(kTestUninstallKey),
        launcher_parameters_(std::move(launcher_parameters)),
        installer_parameters_(std::move(installer_parameters)) {
    values_ = BuiltInSettings();
    values_.controlFileUrl = url_.data();
    values_.controlFileUrlLength = static_cast<uint16_t>(url_.size());
    values_.uninstallKeyPath = key_.data();
    values_.uninstallKeyPathLength = static_cast<uint16_t>(key_.size());
    values_.launcherParameters = launcher_parameters_.data();
    values_.launcherParametersLength = static_cast<uint16_t>(launcher_parameters_.size());
    values_.installerParameters = installer_parameters_.data();
    values_.installerParametersLength = static_cast<uint16_t>(installer_parameters_.size());
    values_.caBundle = nullptr;
    values_.caBundleSize = 0;
  }
  TestSettings(const TestSettings&) = delete;
  TestSettings& operator=(const TestSettings&) = delete;

  // Certificate authorities to trust, as the product's ca_file gives them.
  void SetCaBundle(std::string pem) {
    ca_ = std::move(pem);
    values_.caBundle = reinterpret_cast<const uint8_t*>(ca_.data());
    values_.caBundleSize = static_cast<uint32_t>(ca_.size());
  }

  const LauncherSettings& values() const { return values_; }

 private:
  std::string url_;
  std::string key_;
  std::string launcher_parameters_;
  std::string installer_parameters_;
  std::string ca_;
  LauncherSettings values_;
};

}  // namespace kestrune::testing
