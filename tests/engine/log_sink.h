/*
 * Gathers the engine's log lines through the callback that Functor returns and answers queries on
 * them. Each query works on a copy of the lines taken under the lock, so checks made while logging
 * goes on see a consistent snapshot.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "weft/options.h"

namespace weft::testing {

// Collects the engine's log lines; the engine logs from several threads.
class LogSink {
 public:
  VerboseFunctor Functor() {
    // The callback captures this, so the sink must outlive any engine that holds it.
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }
  int Count(const std::string& line) const {
    // Counts exact whole-line matches, so callers include the trailing newline.
    const auto lines = Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  bool Has(const std::string& line) const { return Count(line) > 0; }
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& line : Lines()) {
      // rfind at position 0 succeeds only when the line starts with prefix.
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace weft::testing
