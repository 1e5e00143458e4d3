#include "support/hash.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "hash_digest.h"
#include "support/utils.h"

namespace weft {
namespace {

// Every digest reads its input in chunks of this size and looks at the stop
// signals between chunks, so a stop costs at most one chunk's read.
constexpr size_t kChunkSize = 1024;

// The stdio buffer given to files opened here. The digest still sees
// 1024-byte chunks; the larger buffer only means far fewer read calls into
// the kernel than the C runtime's default of one page.
constexpr size_t kStdioBufferSize = 64 * 1024;

bool StopRequested(const Options* options) {
  if (options == nullptr) return false;
  if (options->internal_stop_event.IsSet()) return true;
  return options->user_stop_event != nullptr && options->user_stop_event->IsSet();
}

// zlib's CRC-32 is the checksum of zlib, PNG and IEEE 802.3 (reflected
// polynomial 0xEDB88320, initial and final complement), available on every
// platform we build for.
class Crc32Digest final : public internal::Digest {
 public:
  void Update(const unsigned char* data, size_t size) override {
    // zlib pays a fixed cost per call that is large next to a 1024-byte
    // chunk, so chunks are gathered and handed over a batch at a time.
    while (size > 0) {
      const size_t take = std::min(size, pending_.size() - pending_size_);
      std::memcpy(pending_.data() + pending_size_, data, take);
      pending_size_ += take;
      data += take;
      size -= take;
      if (pending_size_ == pending_.size()) Flush();
    }
  }

  std::string FinishHex() override {
    Flush();
    // Big-endian bytes of the value give the same text as "%08x".
    const auto value = static_cast<uint32_t>(crc_);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return internal::ToLowerHex(bytes, sizeof(bytes));
  }

 private:
  void Flush() {
    crc_ = crc32(crc_, pending_.data(), static_cast<uInt>(pending_size_));
    pending_size_ = 0;
  }

  uLong crc_ = crc32(0L, Z_NULL, 0);
  std::array<unsigned char, 16 * 1024> pending_;
  size_t pending_size_ = 0;
};

std::unique_ptr<internal::Digest> NewDigest(HashType type) {
  if (type == HASH_CRC32) return std::make_unique<Crc32Digest>();
  return internal::NewPlatformDigest(type);
}

// The one loop behind every digest function. `out` is written only on
// success.
Result DigestStream(FILE* stream, const Options* options, HashType type, std::string* out) {
  std::unique_ptr<internal::Digest> digest = NewDigest(type);
  if (!digest) return CALCULATE_HASH_FAILED;

  unsigned char buffer[kChunkSize] = {};
  for (;;) {
    // A read error ends the data like the end of the file does; the caller's
    // comparison with the expected digest then fails.
    const size_t read = std::fread(buffer, 1, kChunkSize, stream);
    if (read == 0) break;
    if (StopRequested(options)) return CANCELED;
    digest->Update(buffer, read);
  }

  std::string text = digest->FinishHex();
  if (text.empty()) return CALCULATE_HASH_FAILED;
  *out = std::move(text);
  return SUCCESSED;
}

struct FileCloser {
  void operator()(FILE* stream) const { CloseFile(stream); }
};

Result DigestFile(const std::string& path, const Options* options, HashType type, std::string* out) {
  if (out == nullptr) return CALCULATE_HASH_FAILED;
  // Declared before the stream so that it outlives it: the stream uses it
  // until it is closed.
  std::unique_ptr<char[]> stdio_buffer;
  std::unique_ptr<FILE, FileCloser> file(OpenFile(path, "rb"));
  if (!file) return CALCULATE_HASH_FAILED;
  stdio_buffer = std::make_unique_for_overwrite<char[]>(kStdioBufferSize);
  // Should the C runtime refuse, the default buffer serves just as correctly.
  std::setvbuf(file.get(), stdio_buffer.get(), _IOFBF, kStdioBufferSize);
  return DigestStream(file.get(), options, type, out);
}

Result DigestOpenStream(FILE* stream, const Options* options, HashType type, std::string* out) {
  if (stream == nullptr || out == nullptr) return CALCULATE_HASH_FAILED;
  // The stream may be anywhere, e.g. where the last slice was written; the
  // digest always covers the whole file.
  if (SeekFile(stream, 0, SeekOrigin::kStart) != 0) return CALCULATE_HASH_FAILED;
  return DigestStream(stream, options, type, out);
}

}  // namespace

namespace internal {

std::string ToLowerHex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return text;
}

}  // namespace internal

Result GetFileMd5(const std::string& path, const Options* options, std::string* out) {
  return DigestFile(path, options, HASH_MD5, out);
}
Result GetFileCrc32(const std::string& path, const Options* options, std::string* out) {
  return DigestFile(path, options, HASH_CRC32, out);
}
Result GetFileSha1(const std::string& path, const Options* options, std::string* out) {
  return DigestFile(path, options, HASH_SHA1, out);
}
Result GetFileSha256(const std::string& path, const Options* options, std::string* out) {
  return DigestFile(path, options, HASH_SHA256, out);
}
Result GetFileSha512(const std::string& path, const Options* options, std::string* out) {
  return DigestFile(path, options, HASH_SHA512, out);
}

Result GetStreamMd5(FILE* stream, const Options* options, std::string* out) {
  return DigestOpenStream(stream, options, HASH_MD5, out);
}
Result GetStreamCrc32(FILE* stream, const Options* options, std::string* out) {
  return DigestOpenStream(stream, options, HASH_CRC32, out);
}
Result GetStreamSha1(FILE* stream, const Options* options, std::string* out) {
  return DigestOpenStream(stream, options, HASH_SHA1, out);
}
Result GetStreamSha256(FILE* stream, const Options* options, std::string* out) {
  return DigestOpenStream(stream, options, HASH_SHA256, out);
}
Result GetStreamSha512(FILE* stream, const Options* options, std::string* out) {
  return DigestOpenStream(stream, options, HASH_SHA512, out);
}

}  // namespace weft
