#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "weft/event.h"
#include "weft/result.h"

namespace weft {

using ResultFunctor = std::function<void(Result)>;
using ProgressFunctor = std::function<void(int64_t total, int64_t downloaded)>;
using SpeedFunctor = std::function<void(int64_t bytes_per_second)>;
using VerboseFunctor = std::function<void(const std::string&)>;

enum SlicePolicy : int32_t {
  SLICE_POLICY_AUTO = 0,
  SLICE_POLICY_FIXED_SIZE = 1,
  SLICE_POLICY_FIXED_NUM = 2,
};

enum HashVerifyPolicy : int32_t {
  HASH_VERIFY_ALWAYS = 0,
  HASH_VERIFY_ONLY_NO_FILESIZE = 1,
  HASH_VERIFY_NEVER = 2,
};

enum HashType : int32_t {
  HASH_MD5 = 0,
  HASH_CRC32 = 1,
  HASH_SHA1 = 2,
  HASH_SHA256 = 3,
  HASH_SHA512 = 4,
};

enum UncompletedSliceSavePolicy : int32_t {
  DISCARD_UNCOMPLETED = 0,
  KEEP_UNLESS_FAILED = 1,
  KEEP_UNCOMPLETED = 2,
};

inline constexpr int32_t kDefaultDiskCacheSize = 20971520;  // 20 MiB

// The settings of one Engine and of the download in hand. Written by the
// Engine's setters and by Start; only read while a run is in progress.
struct Options {
  bool redirected_url_check_enabled = true;
  bool content_md5_enabled = false;
  bool use_head_method = true;
  int32_t thread_num = 1;
  int32_t disk_cache_size = kDefaultDiskCacheSize;
  int32_t max_speed = -1;
  int32_t min_speed = -1;
  int32_t min_speed_duration = 0;
  int32_t tmp_file_expired_time = -1;
  int32_t fetch_file_info_retry_times = 1;
  int32_t network_conn_timeout = 3000;
  int32_t slice_max_failed_times = 3;
  int32_t slice_policy = SLICE_POLICY_AUTO;
  int64_t slice_policy_value = 0;
  int32_t hash_verify_policy = HASH_VERIFY_ALWAYS;
  int32_t hash_type = HASH_MD5;
  std::string hash_value;
  ResultFunctor result_functor;
  ProgressFunctor progress_functor;
  SpeedFunctor speed_functor;
  VerboseFunctor verbose_functor;
  Event internal_stop_event{true};
  Event* user_stop_event = nullptr;
  std::string url;
  std::string target_file_path;
  std::map<std::string, std::string> request_headers;
  std::string proxy;
  int32_t uncompleted_slice_save_policy = DISCARD_UNCOMPLETED;
  // A file of trusted certificate authorities handed to the TLS layer in
  // addition to verification (which is never switched off); empty = the
  // platform's default trust.
  std::string ca_bundle;
};

}  // namespace weft
