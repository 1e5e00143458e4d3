// Kestrune.exe: gets the product's own launcher running, installing it
// first when it is missing. Takes no arguments.
#include <windows.h>

#include "launcher/kestrune.h"
#include "launcher/platform_win.h"
#include "window/kestrune_window_win.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  // Declared in the order they are needed, so they go in the reverse one:
  // the window first, then the launcher (whose workers are already waited
  // for), then the platform they both call.
  kestrune::Win32LauncherPlatform platform;
  kestrune::Kestrune launcher(platform);
  kestrune::KestruneWindow window(instance, showCommand, launcher, platform);
  return window.Run();
}
