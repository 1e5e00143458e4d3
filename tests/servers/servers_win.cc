// Windows (under Wine): the servers run on the Linux side, started by the
// CTest fixture, which passes their servers.env through KESTRUNE_TEST_SERVERS.

#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "servers/servers.h"
#include "servers/servers_platform.h"

namespace kestrune::testing {
namespace internal {

// Wine maps the Unix root to drive Z:.
std::string NativePath(const std::string& unix_path) {
  // Empty or relative paths are returned as they are. A leading '/' is taken as the Unix root, so
  // "/x/y" becomes "Z:\x\y".
  if (unix_path.empty() || unix_path[0] != '/') return unix_path;
  std::string path = "Z:" + unix_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Always throws, so under Windows TestServers::Get works only when KESTRUNE_TEST_SERVERS is set.
TestServers StartServers() {
  throw std::runtime_error(
      "KESTRUNE_TEST_SERVERS is not set: Windows tests get their servers from the CTest fixture "
      "(kestrune_needs_servers in tests/CMakeLists.txt)");
}

}  // namespace internal

std::string Sha256Hex(const std::string& data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    throw std::runtime_error("BCryptOpenAlgorithmProvider failed");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  // A SHA-256 digest is 32 bytes, so the buffer is sized for BCryptFinishHash in advance.
  std::vector<UCHAR> digest(32);
  // The && chain stops at the first failing call. Both handles are released below before any
  // throw, so a failure leaks neither.
  const bool ok =
      BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                    static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw std::runtime_error("SHA-256 through BCrypt failed");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two lower-case hex digits, high nibble first, the same form the POSIX
  // version returns.
  for (UCHAR byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0f]);
  }
  return out;
}

}  // namespace kestrune::testing
