#pragma once

#include <memory>

namespace weft {

// A manual-reset event shared between threads: once set it stays set until
// Unset. Used as the engine's stop signal.
class Event {
 public:
  explicit Event(bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Unset();
  bool IsSet() const;
  // Waits until the event is set or `milliseconds` have passed; returns
  // whether it is set. A time of 0 or less only reads the flag.
  bool Wait(long long milliseconds) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace weft
