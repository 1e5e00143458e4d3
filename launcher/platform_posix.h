#pragma once

// The launcher's platform services on POSIX systems, where the launcher
// runs only in tests and tools: there is no registry (no product is ever
// installed), no elevation (programs start with the caller's rights) and no
// window.

#include "launcher/launcher_platform.h"

namespace kestrune {

class PosixLauncherPlatform : public LauncherPlatform {
 public:
  // $TMPDIR, else /tmp, with a '/' at the end.
  std::string GetTemporaryFolder() override;
  RegistryText ReadUserRegistryText(const std::string& key, const std::string& name) override;
  // Runs `path` with `parameters` as its one argument (none when empty).
  StartResult StartElevated(const std::string& path, const std::string& parameters,
                            std::unique_ptr<LauncherProcess>* process) override;
  void RequestRepaint() override {}
  void RequestHide() override {}
  void RequestClose() override {}
  void EndProcess(int exit_code) override;
};

}  // namespace kestrune
