#pragma once

// Base64 in the standard alphabet with '=' padding (RFC 4648, section 4).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

std::string Base64Encode(const std::vector<uint8_t>& bytes);

// Strict: only the 64 letters of the alphabet, then at most two '=' that
// complete the last group of four. The padding may be left out. Anything
// else (white space included) is not base64 and gives nothing.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace kestrune
