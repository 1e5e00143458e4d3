#pragma once

// A LauncherPlatform for tests: a temporary folder of the test's choosing, a
// registry held in memory, program starts that are recorded instead of made,
// and window requests that are only counted. Every call is recorded in order
// (repaints apart, which progress reports make in any number).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher_platform.h"

namespace kestrune::testing {

class FakeLauncherPlatform : public LauncherPlatform {
 public:
  explicit FakeLauncherPlatform(std::string temporary_folder) : temporary_folder_(std::move(temporary_folder)) {}

  // The registry: a key that exists, with or without InstallLocation.
  void SetKey(const std::string& key, std::optional<std::string> install_location);
  void RemoveKey(const std::string& key);
  // What the next starts answer; kStarted by default.
  void SetStartResult(StartResult result);
  // Runs on every start instead (as the started program would run, before
  // the start returns) and gives the answer.
  void SetOnStart(std::function<StartResult(const std::string& path)> on_start);

  // "hide", "start <path> [<parameters>]", "wait", "close", "exit <code>".
  std::vector<std::string> Events() const;
  int Repaints() const;

  std::string GetTemporaryFolder() override;
  RegistryText ReadUserRegistryText(const std::string& key, const std::string& name) override;
  StartResult StartElevated(const std::string& path, const std::string& parameters,
                            std::unique_ptr<LauncherProcess>* process) override;
  void RequestRepaint() override;
  void RequestHide() override;
  void RequestClose() override;
  void EndProcess(int exit_code) override;

 private:
  void Record(std::string event);

  mutable std::mutex mutex_;
  std::string temporary_folder_;
  std::map<std::string, std::optional<std::string>> keys_;
  StartResult start_result_ = StartResult::kStarted;
  std::function<StartResult(const std::string&)> on_start_;
  std::vector<std::string> events_;
  int repaints_ = 0;
};

}  // namespace kestrune::testing
