/*
 * Implements a flag that threads can set, clear and wait on with a timeout. The mutex guards the
 * flag, and the condition variable wakes waiters whenever Set or Unset changes it.
 */
#include "weft/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace weft {

struct Event::State {
  bool flag = false;
  std::mutex lock;
  std::condition_variable wake;
};

Event::Event(bool initially_set) : state_(std::make_unique<State>()) { state_->flag = initially_set; }

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->flag = true;
  state_->wake.notify_all();
}

void Event::Unset() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->flag = false;
  state_->wake.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->flag;
}

bool Event::Wait(long long milliseconds) const {
  std::unique_lock<std::mutex> guard(state_->lock);
  // A zero or negative timeout only reads the flag and never blocks.
  if (milliseconds <= 0) return state_->flag;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The predicate rechecks the flag after each wake, so spurious wakes and an Unset do not end the
  // wait early.
  state_->wake.wait_until(guard, deadline, [this] { return state_->flag; });
  return state_->flag;
}

}  // namespace weft
