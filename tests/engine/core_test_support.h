#pragma once

// Shared pieces of the engine's file-level tests: a scratch directory,
// whole-file reads and writes, and a log sink. Portable (these tests also
// run under Wine), so only std::filesystem and C++ streams.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <curl/curl.h>

#include <memory>

#include "slice_manager.h"
#include "weft/engine.h"
#include "weft/options.h"
#include "engine/log_sink.h"

namespace weft::testing {

namespace fs = std::filesystem;

inline std::string ToUtf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline fs::path FromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    std::random_device random;
    path_ = fs::temp_directory_path() / fs::path("weft-" + tag + "-" + std::to_string(random()) + "-" +
                                                 std::to_string(random()));
    path_.make_preferred();
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // A path inside the directory, in the platform's own form.
  std::string File(const std::string& name) const { return ToUtf8((path_ / name).make_preferred()); }

 private:
  fs::path path_;
};

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(FromUtf8(path), ec);
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(FromUtf8(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(FromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Distinct, position-dependent bytes, so a byte written at the wrong offset
// shows.
inline std::string Pattern(int64_t offset, int64_t size) {
  std::string out(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) out[static_cast<size_t>(i)] = static_cast<char>(((offset + i) * 7 + 3) % 251);
  return out;
}

// Owns a multi transfer handle. Slices may be started on it without ever
// performing it: that gives them their buffers and nothing more.
class Multi {
 public:
  Multi() : multi_(curl_multi_init()) {}
  ~Multi() { curl_multi_cleanup(multi_); }
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;
  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_;
};

// Options, a scratch directory and the managers of one test. Managers and
// their slices point at each other; the fixture breaks that cycle at the end
// as the run does.
class ManagerFixture {
 public:
  explicit ManagerFixture(const std::string& tag) : dir_(tag) {
    Engine::GlobalInit();
    options_.url = "http://127.0.0.1:9/a.bin";
    options_.target_file_path = dir_.File("a.bin");
    options_.verbose_functor = log_.Functor();
    options_.internal_stop_event.Unset();  // as during a run
  }
  ~ManagerFixture() {
    for (auto& manager : managers_) manager->ReleaseAll();
  }

  std::shared_ptr<SliceManager> NewManager(const std::string& redirect_url = {}) {
    managers_.push_back(std::make_shared<SliceManager>(&options_, redirect_url));
    return managers_.back();
  }
  // A manager with fresh slices for a file of `file_size` bytes.
  std::shared_ptr<SliceManager> Sliced(int64_t file_size, int32_t policy, int64_t value, bool accept_ranges = true,
                                       const std::string& redirect_url = {}) {
    options_.slice_policy = policy;
    options_.slice_policy_value = value;
    auto manager = NewManager(redirect_url);
    manager->set_file_size(file_size);
    if (manager->MakeSlices(accept_ranges) != SUCCESSED) return nullptr;
    return manager;
  }

  std::string TmpPath() const { return options_.target_file_path + ".weft"; }
  std::string IndexPath() const { return options_.target_file_path + ".weftidx"; }

  TempDir dir_;
  LogSink log_;
  Options options_;

 private:
  std::vector<std::shared_ptr<SliceManager>> managers_;
};

}  // namespace weft::testing
