// Prints the digest of one file, computed by our digest functions, in the
// form of md5sum and friends: "<hex>  <path>". The digest benchmark runs it
// beside the command-line tools.
//
//   digest_tool md5|crc32|sha1|sha256|sha512 FILE

#include <cstdio>
#include <string>
#include <string_view>

#include "support/hash.h"
#include "weft/options.h"

namespace {

using FileDigest = weft::Result (*)(const std::string&, const weft::Options*, std::string*);

struct Algorithm {
  std::string_view name;
  FileDigest digest;
};

constexpr Algorithm kAlgorithms[] = {
    {"md5", weft::GetFileMd5},       {"crc32", weft::GetFileCrc32},   {"sha1", weft::GetFileSha1},
    {"sha256", weft::GetFileSha256}, {"sha512", weft::GetFileSha512},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s md5|crc32|sha1|sha256|sha512 FILE\n", argv[0]);
    return 2;
  }
  for (const Algorithm& algorithm : kAlgorithms) {
    if (algorithm.name != argv[1]) continue;
    // Options as during a download: the stop events are consulted per chunk.
    weft::Options options;
    options.internal_stop_event.Unset();
    std::string digest;
    const weft::Result result = algorithm.digest(argv[2], &options, &digest);
    if (result != weft::SUCCESSED) {
      std::fprintf(stderr, "%s: %s\n", argv[2], weft::GetResultString(result));
      return 1;
    }
    std::printf("%s  %s\n", digest.c_str(), argv[2]);
    return 0;
  }
  std::fprintf(stderr, "unknown algorithm: %s\n", argv[1]);
  return 2;
}
