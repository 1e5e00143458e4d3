/*
 * Wraps one stdio stream on the temporary file, opened for update, behind a recursive mutex so
 * that methods already holding the lock, such as the destructor and Rename, can call Close.
 * position_ mirrors where the stream stands. Write skips the seek when the requested offset
 * matches it, and each call that moves the stream for another reason puts it back at position_. A
 * failed flush sets position_ to -1, which no valid offset equals, so the next Write seeks. A
 * table maps each hash type to a stream digest and a path digest.
 */
#include "target_file.h"

#include <algorithm>
#include <utility>

#include "support/hash.h"
#include "support/utils.h"

namespace weft {
namespace {

using StreamDigest = Result (*)(FILE*, const Options*, std::string*);
using FileDigest = Result (*)(const std::string&, const Options*, std::string*);

struct DigestFunctions {
  StreamDigest stream;
  FileDigest file;
};

// Indexed by HashType.
constexpr DigestFunctions kDigests[] = {
    {GetStreamMd5, GetFileMd5},       {GetStreamCrc32, GetFileCrc32},   {GetStreamSha1, GetFileSha1},
    {GetStreamSha256, GetFileSha256}, {GetStreamSha512, GetFileSha512},
};
// Ties the table's length to the last hash type, so indexing by any value from 0 to HASH_SHA512
// stays in bounds.
static_assert(std::size(kDigests) == HASH_SHA512 + 1);

}  // namespace

TargetFile::TargetFile(std::string path) : path_(std::move(path)) {}

TargetFile::~TargetFile() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  Close();
}

bool TargetFile::OpenStream() {
  // "rb+" needs the file to exist already and keeps its contents.
  file_ = OpenFile(path_, "rb+");
  if (file_ == nullptr) return false;
  position_ = 0;
  SeekFile(file_, 0, SeekOrigin::kStart);
  return true;
}

bool TargetFile::Create(int64_t size) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // An already open stream is refused rather than replaced.
  if (file_ != nullptr) return false;
  // A negative size, which the slice manager keeps when the length is unknown, is created as an
  // empty file.
  if (!CreateFixedSizeFile(path_, std::max<int64_t>(size, 0))) return false;
  return OpenStream();
}

bool TargetFile::Open() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (file_ != nullptr) return false;
  return OpenStream();
}

void TargetFile::Close() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (file_ == nullptr) return;
  std::fflush(file_);
  CloseFile(file_);
  file_ = nullptr;
}

int64_t TargetFile::Write(int64_t offset, const void* data, int64_t size) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Every rejected call reports 0 bytes, the same as a failed write.
  if (file_ == nullptr || data == nullptr || size <= 0 || offset < 0) return 0;
  // Slices that write one after another continue where the stream stands,
  // so the common case costs no seek.
  if (offset != position_) {
    if (SeekFile(file_, offset, SeekOrigin::kStart) != 0) return 0;
    position_ = offset;
  }
  const size_t written = std::fwrite(data, 1, static_cast<size_t>(size), file_);
  if (std::fflush(file_) != 0) {
    // Bytes still in the stream's buffer did not reach the file; the caller
    // must not count them, and the stream position is no longer known.
    std::clearerr(file_);
    position_ = -1;
    return 0;
  }
  // After a short write the error flag is cleared so later writes start clean, and only the bytes
  // written are counted. Example: 50 bytes at offset 100 with position_ at 100 need no seek and
  // leave position_ at 150.
  if (written < static_cast<size_t>(size)) std::clearerr(file_);
  position_ += static_cast<int64_t>(written);
  return static_cast<int64_t>(written);
}

int64_t TargetFile::FileSize() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (file_ == nullptr) return GetFileSize(path_);
  const int64_t size = GetStreamSize(file_);
  // Measuring may move the stream, so it is put back at position_; when that is -1, the next Write
  // seeks anyway.
  if (position_ >= 0) SeekFile(file_, position_, SeekOrigin::kStart);
  return size;
}

bool TargetFile::Rename(const std::string& new_path) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Close flushes and releases the stream first; path() keeps returning the old path afterwards.
  Close();
  return RenameFile(path_, new_path);
}

std::string TargetFile::path() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return path_;
}

int64_t TargetFile::position() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return position_;
}

Result TargetFile::CalculateHash(const Options* options, std::string* out) {
  // The range check runs before the lock is taken and guards the index into kDigests.
  if (options == nullptr || options->hash_type < 0 || options->hash_type > HASH_SHA512) return CALCULATE_HASH_FAILED;
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  const DigestFunctions& digest = kDigests[options->hash_type];
  // With no open stream, the digest reads the file by its path.
  if (file_ == nullptr) return digest.file(path_, options, out);
  const Result result = digest.stream(file_, options, out);
  // The digest leaves the stream at its end; later writes expect position_.
  if (position_ >= 0) SeekFile(file_, position_, SeekOrigin::kStart);
  return result;
}

Result TargetFile::CalculateMd5(const Options* options, std::string* out) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Same as CalculateHash with MD5 fixed, whatever hash_type says.
  if (file_ == nullptr) return GetFileMd5(path_, options, out);
  const Result result = GetStreamMd5(file_, options, out);
  if (position_ >= 0) SeekFile(file_, position_, SeekOrigin::kStart);
  return result;
}

}  // namespace weft
