#pragma once

// A fresh folder per test, removed afterwards, handed out as UTF-8 text in
// the platform's own form and ending in a separator, as a temporary folder
// is.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/utils.h"

namespace kestrune::testing {

inline std::string ToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

class TestFolder {
 public:
  explicit TestFolder(const std::string& name = "kestrune-test") {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            FromUtf8(name + "-" + std::to_string(counter++) + "-" +
                     std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // The folder, ending in a separator.
  std::string Path() const { return ToUtf8(path_) + weft::kPathSeparator; }
  std::string File(const std::string& name) const { return Path() + name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrune::testing
