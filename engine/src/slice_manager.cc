/*
 * Builds and keeps the slice list for one download and answers questions across all of its slices.
 * MakeSlices reads the size already stored with set_file_size, recreates the temporary file at
 * that length, and then cuts the byte range by the configured policy. The lookups, progress total,
 * flush and dump all walk the same vector in order. ReleaseAll drops both the slices and the file.
 */
#include "slice_manager.h"

#include <algorithm>
#include <utility>

#include "support/utils.h"

namespace weft {
namespace {

constexpr float kAutoSingleSliceLimit = 15728640.0f;  // 15 MiB
constexpr int64_t kAutoSliceLength = 10485760;        // 10 MiB
constexpr char kTmpFileSuffix[] = ".weft";

}  // namespace

SliceManager::SliceManager(Options* options, std::string redirect_url)
    : redirect_url_(std::move(redirect_url)), options_(options) {
  index_file_path_ = MakeIndexFilePath();
}

SliceManager::~SliceManager() = default;

Result SliceManager::MakeSlices(bool accept_ranges) {
  // Clearing first lets a second call start over; on any failure below, the manager is left with
  // no slices.
  slices_.clear();
  target_file_.reset();
  if (options_ == nullptr) return CREATE_TARGET_FILE_FAILED;

  target_file_ = std::make_shared<TargetFile>(options_->target_file_path + kTmpFileSuffix);
  if (!target_file_->Create(file_size_)) {
    OutputVerbose(options_->verbose_functor, "[weft] Create target file failed, GLE: %d.\n", GetLastErrorCode());
    return CREATE_TARGET_FILE_FAILED;
  }

  // Without a known length or range support nothing but one transfer of
  // whatever the server sends can be trusted.
  if (file_size_ < 0 || !accept_ranges) {
    // Index 0 with end -1 marks the single open-ended slice; ranged slices are numbered from 1.
    slices_.push_back(std::make_shared<Slice>(0, 0, -1, 0, shared_from_this()));
    DumpSlices();
    return SUCCESSED;
  }

  const int64_t value = options_->slice_policy_value;
  int64_t length = 0;
  switch (options_->slice_policy) {
    case SLICE_POLICY_AUTO:
      // Example: a 12 MiB file stays one 12 MiB slice, while a 40 MiB file gets four 10 MiB
      // slices.
      length = static_cast<float>(file_size_) <= kAutoSingleSliceLimit ? file_size_ : kAutoSliceLength;
      break;
    case SLICE_POLICY_FIXED_SIZE:
      length = value;
      break;
    case SLICE_POLICY_FIXED_NUM:
      // A count above the file size gives length 0, and so no slices.
      length = value > 0 ? file_size_ / value : 0;
      break;
    default:
      length = 0;
      break;
  }
  if (length <= 0) {
    // Degenerate policies yield no slice; the run reports that it has none.
    DumpSlices();
    return SUCCESSED;
  }

  int64_t begin = 0;
  int32_t index = 1;
  for (;;) {
    // Example for FIXED_NUM with 100 bytes and 3 slices: length 33 gives [0,32] and [33,65], then
    // [66,98], which the next line widens to [66,99].
    int64_t end = std::min(begin + length, file_size_) - 1;
    // The last of a fixed number of slices takes the remainder.
    if (options_->slice_policy == SLICE_POLICY_FIXED_NUM && index == value) end = file_size_ - 1;
    slices_.push_back(std::make_shared<Slice>(index, begin, end, 0, shared_from_this()));
    if (end >= file_size_ - 1) break;
    begin = end + 1;
    ++index;
  }
  DumpSlices();
  return SUCCESSED;
}

// Returns the first match in slice order, so lower slices are picked first.
std::shared_ptr<Slice> SliceManager::FindSliceByStatus(SliceStatus status) const {
  for (const auto& slice : slices_) {
    if (slice && slice->status() == status) return slice;
  }
  return nullptr;
}

std::shared_ptr<Slice> SliceManager::FindSliceByHandle(CURL* handle) const {
  if (handle == nullptr) return nullptr;
  for (const auto& slice : slices_) {
    if (slice && slice->curl() == handle) return slice;
  }
  return nullptr;
}

int32_t SliceManager::CountWaitingSlices() const {
  int32_t count = 0;
  for (const auto& slice : slices_) {
    // Completed slices are left out even when their status still reads waiting.
    if (slice && !slice->IsCompleted() && slice->status() == SLICE_WAITING) ++count;
  }
  return count;
}

int64_t SliceManager::TotalDownloaded() const {
  int64_t total = 0;
  for (const auto& slice : slices_) {
    // Adds bytes already on disk to bytes still buffered, so progress includes data not yet
    // flushed.
    if (slice) total += slice->capacity() + slice->disk_cache_used();
  }
  return total;
}

bool SliceManager::FlushAllSlices() {
  bool all_flushed = true;
  for (const auto& slice : slices_) {
    // Keeps going after a failure, so every slice still gets to write out its buffer.
    if (slice && !slice->Flush()) all_flushed = false;
  }
  return all_flushed;
}

void SliceManager::DumpSlices() const {
  std::string text;
  for (const auto& slice : slices_) {
    if (!slice) continue;
    // Appended piece by piece: `"literal" + std::string` trips a false
    // -Wrestrict in GCC 12 at -O3.
    text.append("<").append(std::to_string(slice->index()));
    text.append("> [").append(std::to_string(slice->begin()));
    text.append("~").append(std::to_string(slice->end()));
    if (slice->end() == -1) {
      text.append("] (*), Disk: ");
    } else {
      text.append("] (").append(std::to_string(slice->end() - slice->begin() + 1)).append("), Disk: ");
    }
    text.append(std::to_string(slice->capacity())).append(", Buffer: ");
    text.append(std::to_string(slice->disk_cache_used())).append("\r\n");
  }
  if (options_ != nullptr) OutputVerbose(options_->verbose_functor, "%s", text.c_str());
}

void SliceManager::ReleaseAll() {
  // Afterwards target_file() is null and TotalDownloaded() returns 0 until MakeSlices runs again.
  slices_.clear();
  target_file_.reset();
}

}  // namespace weft
