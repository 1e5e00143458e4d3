#pragma once

// The platform services the launcher core relies on, behind one narrow
// interface so that the core's decisions can be tested without Windows.
// Texts and paths are UTF-8 on this side; an implementation converts them to
// whatever its system calls take (wide calls on Windows).

#include <memory>
#include <optional>
#include <string>

namespace kestrune {

// A program the launcher started. Destroying it releases the launcher's hold
// on the program (its process handle), not the program itself.
class LauncherProcess {
 public:
  virtual ~LauncherProcess() = default;
  // Returns when the program has ended.
  virtual void Wait() = 0;
};

enum class StartResult {
  kStarted,
  kDeclined,  // the user said no to the elevation prompt
  kFailed,
};

struct RegistryText {
  bool keyOpened = false;
  std::optional<std::string> value;  // absent when the key lacks it or it is no text
};

class LauncherPlatform {
 public:
  virtual ~LauncherPlatform() = default;

  // The user's temporary folder, ending in a separator; empty when it cannot
  // be determined.
  virtual std::string GetTemporaryFolder() = 0;

  // A text value under `key` of the current user's hive, 64-bit view.
  virtual RegistryText ReadUserRegistryText(const std::string& key, const std::string& name) = 0;

  // Starts `path` elevated with `parameters` (an empty text is passed as
  // such). On kStarted, `process` holds the program when the platform gave
  // one back (it may not, for programs it hands to another process).
  virtual StartResult StartElevated(const std::string& path, const std::string& parameters,
                                    std::unique_ptr<LauncherProcess>* process) = 0;

  // Requests to the window. They may come from any thread and never wait for
  // the window's thread (which may itself be waiting for the caller), so they
  // are queued, not sent; without a window they do nothing.
  virtual void RequestRepaint() = 0;
  virtual void RequestHide() = 0;
  // Closes the window as the user's close button does (normal teardown).
  virtual void RequestClose() = 0;

  // Ends the process with `exit_code` through the normal process exit (exit
  // handlers and static destructors run, objects on stacks are not
  // destroyed). Does not return on a real platform.
  virtual void EndProcess(int exit_code) = 0;
};

}  // namespace kestrune
