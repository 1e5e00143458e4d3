// MD5 and the SHA family through Windows CNG (bcrypt), the system's own
// implementation; nothing extra ships with the program.

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <memory>
#include <vector>

#include "hash_digest.h"

namespace weft::internal {
namespace {

constexpr size_t kMaxDigestSize = 64;  // SHA-512

class CngDigest final : public Digest {
 public:
  explicit CngDigest(LPCWSTR algorithm) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm_, algorithm, nullptr, 0))) {
      algorithm_ = nullptr;
      return;
    }
    DWORD object_size = 0;
    DWORD digest_size = 0;
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(BCryptGetProperty(algorithm_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                                          sizeof(object_size), &written, 0)) ||
        !BCRYPT_SUCCESS(BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digest_size),
                                          sizeof(digest_size), &written, 0)) ||
        digest_size == 0 || digest_size > kMaxDigestSize) {
      return;
    }
    // The hash object lives in memory we own (older systems do not allocate
    // it themselves); it must outlive the hash handle.
    hash_object_.resize(object_size);
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, hash_object_.data(), object_size, nullptr, 0, 0))) {
      hash_ = nullptr;
      return;
    }
    digest_size_ = digest_size;
    ok_ = true;
  }

  ~CngDigest() override {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }

  CngDigest(const CngDigest&) = delete;
  CngDigest& operator=(const CngDigest&) = delete;

  bool ok() const { return ok_; }

  void Update(const unsigned char* data, size_t size) override {
    // The chunks are 1024 bytes, far below ULONG's range.
    if (ok_ && !BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0))) {
      ok_ = false;
    }
  }

  std::string FinishHex() override {
    std::array<unsigned char, kMaxDigestSize> digest{};
    if (!ok_ || !BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest.data(), digest_size_, 0))) return {};
    ok_ = false;  // A finished hash takes no more data.
    return ToLowerHex(digest.data(), digest_size_);
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  std::vector<UCHAR> hash_object_;
  ULONG digest_size_ = 0;
  bool ok_ = false;
};

LPCWSTR AlgorithmFor(HashType type) {
  switch (type) {
    case HASH_MD5:
      return BCRYPT_MD5_ALGORITHM;
    case HASH_SHA1:
      return BCRYPT_SHA1_ALGORITHM;
    case HASH_SHA256:
      return BCRYPT_SHA256_ALGORITHM;
    case HASH_SHA512:
      return BCRYPT_SHA512_ALGORITHM;
    case HASH_CRC32:
      break;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Digest> NewPlatformDigest(HashType type) {
  const LPCWSTR algorithm = AlgorithmFor(type);
  if (algorithm == nullptr) return nullptr;
  auto digest = std::make_unique<CngDigest>(algorithm);
  if (!digest->ok()) return nullptr;
  return digest;
}

}  // namespace weft::internal
