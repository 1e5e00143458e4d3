/*
 * Implements the in-memory test platform. Setters let a test shape the registry and the outcome of
 * elevated starts. The overridden platform calls either read that state or append to an event
 * list, which tests read back through Events and Repaints. Every member that touches shared state
 * takes the one mutex, so the launcher's workers and the test thread can call in at the same time.
 */
#include "launcher/fake_platform.h"

namespace kestrune::testing {
namespace {

// Stands in for a started program: Wait only runs the callback given at construction, which
// StartElevated sets so that waiting records "wait".
class FakeProcess : public LauncherProcess {
 public:
  explicit FakeProcess(std::function<void()> on_wait) : on_wait_(std::move(on_wait)) {}
  void Wait() override { on_wait_(); }

 private:
  std::function<void()> on_wait_;
};

}  // namespace

void FakeLauncherPlatform::SetKey(const std::string& key, std::optional<std::string> install_location) {
  std::lock_guard lock(mutex_);
  keys_[key] = std::move(install_location);
}

void FakeLauncherPlatform::RemoveKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}

void FakeLauncherPlatform::SetStartResult(StartResult result) {
  std::lock_guard lock(mutex_);
  start_result_ = result;
}

void FakeLauncherPlatform::SetOnStart(std::function<StartResult(const std::string&)> on_start) {
  std::lock_guard lock(mutex_);
  on_start_ = std::move(on_start);
}

std::vector<std::string> FakeLauncherPlatform::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int FakeLauncherPlatform::Repaints() const {
  std::lock_guard lock(mutex_);
  return repaints_;
}

std::string FakeLauncherPlatform::GetTemporaryFolder() {
  std::lock_guard lock(mutex_);
  return temporary_folder_;
}

RegistryText FakeLauncherPlatform::ReadUserRegistryText(const std::string& key, const std::string& name) {
  std::lock_guard lock(mutex_);
  RegistryText text;
  const auto found = keys_.find(key);
  // A key absent from the map leaves keyOpened false and value empty, which is the "not installed"
  // answer.
  if (found == keys_.end()) return text;
  text.keyOpened = true;
  // Only the InstallLocation name yields the stored value. Any other name, or a key set with
  // nullopt, gives an opened key with no value.
  if (name == "InstallLocation") text.value = found->second;
  return text;
}

StartResult FakeLauncherPlatform::StartElevated(const std::string& path, const std::string& parameters,
                                                std::unique_ptr<LauncherProcess>* process) {
  // The callback and default result are copied under the lock and the callback runs after it is
  // released, so a callback that calls back into the platform does not try to lock the
  // non-recursive mutex twice.
  std::function<StartResult(const std::string&)> on_start;
  StartResult result;
  {
    std::lock_guard lock(mutex_);
    events_.push_back("start " + path + " [" + parameters + "]");
    on_start = on_start_;
    result = start_result_;
  }
  if (on_start) result = on_start(path);
  // A process comes back only on kStarted and only when the caller asked for one; a declined or
  // failed start leaves *process as it was.
  if (result == StartResult::kStarted && process != nullptr) {
    *process = std::make_unique<FakeProcess>([this] { Record("wait"); });
  }
  return result;
}

void FakeLauncherPlatform::RequestRepaint() {
  std::lock_guard lock(mutex_);
  // Repaints are only counted, never added to the events, so tests can compare event lists however
  // many progress reports arrived.
  ++repaints_;
}

void FakeLauncherPlatform::RequestHide() { Record("hide"); }

void FakeLauncherPlatform::RequestClose() { Record("close"); }

void FakeLauncherPlatform::EndProcess(int exit_code) { Record("exit " + std::to_string(exit_code)); }

void FakeLauncherPlatform::Record(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

}  // namespace kestrune::testing
