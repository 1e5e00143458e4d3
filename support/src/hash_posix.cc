// MD5 and the SHA family through OpenSSL's EVP interface, which picks the
// fastest code the processor allows (SHA extensions, AVX2).

#include <openssl/evp.h>

#include <memory>

#include "hash_digest.h"

namespace weft::internal {
namespace {

class EvpDigest final : public Digest {
 public:
  explicit EvpDigest(const EVP_MD* md) : context_(EVP_MD_CTX_new()) {
    ok_ = context_ != nullptr && md != nullptr && EVP_DigestInit_ex(context_.get(), md, nullptr) == 1;
  }

  bool ok() const { return ok_; }

  void Update(const unsigned char* data, size_t size) override {
    if (ok_ && EVP_DigestUpdate(context_.get(), data, size) != 1) ok_ = false;
  }

  std::string FinishHex() override {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &size) != 1) return {};
    ok_ = false;  // A finished context takes no more data.
    return ToLowerHex(digest, size);
  }

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
  bool ok_ = false;
};

const EVP_MD* MessageDigestFor(HashType type) {
  switch (type) {
    case HASH_MD5:
      return EVP_md5();
    case HASH_SHA1:
      return EVP_sha1();
    case HASH_SHA256:
      return EVP_sha256();
    case HASH_SHA512:
      return EVP_sha512();
    case HASH_CRC32:
      break;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Digest> NewPlatformDigest(HashType type) {
  const EVP_MD* md = MessageDigestFor(type);
  if (md == nullptr) return nullptr;
  auto digest = std::make_unique<EvpDigest>(md);
  // MD5 may be refused, e.g. by a FIPS-only configuration.
  if (!digest->ok()) return nullptr;
  return digest;
}

}  // namespace weft::internal
