#pragma once

// The launcher's platform services on Windows. Wide calls inside, UTF-8
// outside, so that paths outside the ANSI code page (a user name or install
// folder in Cyrillic or Chinese) work.

#include <windows.h>

#include <atomic>

#include "launcher/launcher_platform.h"

namespace kestrune {

class Win32LauncherPlatform : public LauncherPlatform {
 public:
  // The window that repaint, hide and close requests go to. Set it once
  // window creation has returned (requests made during creation, before the
  // window is first shown, must not act on it) and clear it when the window
  // is destroyed.
  void SetWindow(HWND window) { window_.store(window); }

  // GetTempPathW.
  std::string GetTemporaryFolder() override;
  // RegOpenKeyExW under HKEY_CURRENT_USER with KEY_READ | KEY_WOW64_64KEY,
  // RegQueryValueExW for a REG_SZ or REG_EXPAND_SZ value of any length.
  RegistryText ReadUserRegistryText(const std::string& key, const std::string& name) override;
  // ShellExecuteExW with the verb "runas", SEE_MASK_NOCLOSEPROCESS, no owner
  // window, no working folder and SW_SHOW. On failure the thread's last error
  // is left as the call set it (ERROR_CANCELLED for a declined prompt).
  StartResult StartElevated(const std::string& path, const std::string& parameters,
                            std::unique_ptr<LauncherProcess>* process) override;
  // InvalidateRect without erasing: marks the window for painting without
  // sending it anything.
  void RequestRepaint() override;
  // ShowWindowAsync: posted, so a worker never waits for the window thread,
  // which at teardown is waiting for the workers.
  void RequestHide() override;
  // WM_CLOSE, posted.
  void RequestClose() override;
  // exit(): exit handlers and static destructors run.
  void EndProcess(int exit_code) override;

 private:
  std::atomic<HWND> window_{nullptr};
};

}  // namespace kestrune
