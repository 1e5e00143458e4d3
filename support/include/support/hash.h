#pragma once

// File digests for verifying finished downloads. Each function reads its
// input from the first byte in 1024-byte chunks, checks the options' stop
// events before digesting each chunk (options may be null: no check), and on
// SUCCESSED replaces *out with the lower-case hex digest. CANCELED when a
// stop event was raised; CALCULATE_HASH_FAILED when the file cannot be
// opened or the stream is null. *out is untouched unless SUCCESSED.

#include <cstdio>
#include <string>

#include "weft/options.h"
#include "weft/result.h"

namespace weft {

Result GetFileMd5(const std::string& path, const Options* options, std::string* out);
Result GetFileCrc32(const std::string& path, const Options* options, std::string* out);
Result GetFileSha1(const std::string& path, const Options* options, std::string* out);
Result GetFileSha256(const std::string& path, const Options* options, std::string* out);
Result GetFileSha512(const std::string& path, const Options* options, std::string* out);

// The stream variants seek to the start first and leave the stream open,
// positioned at its end.
Result GetStreamMd5(FILE* stream, const Options* options, std::string* out);
Result GetStreamCrc32(FILE* stream, const Options* options, std::string* out);
Result GetStreamSha1(FILE* stream, const Options* options, std::string* out);
Result GetStreamSha256(FILE* stream, const Options* options, std::string* out);
Result GetStreamSha512(FILE* stream, const Options* options, std::string* out);

}  // namespace weft
