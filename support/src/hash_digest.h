#pragma once

// The seam between the shared chunk loop (hash.cc) and the library that does
// the arithmetic: OpenSSL natively, Windows CNG on Windows, zlib for CRC-32
// on both.

#include <cstddef>
#include <memory>
#include <string>

#include "weft/options.h"

namespace weft::internal {

// One streaming digest: fed chunk by chunk, then finished once.
class Digest {
 public:
  virtual ~Digest() = default;
  virtual void Update(const unsigned char* data, size_t size) = 0;
  // The digest as lower-case hex, or an empty string when the library
  // reported a failure at any step.
  virtual std::string FinishHex() = 0;
};

// The platform's digest for MD5, SHA-1, SHA-256 or SHA-512; null for any
// other type or when the platform cannot set the algorithm up.
std::unique_ptr<Digest> NewPlatformDigest(HashType type);

// Lower-case hex of `size` bytes, first byte first.
std::string ToLowerHex(const unsigned char* data, size_t size);

}  // namespace weft::internal
