/*
 * String helpers for the launcher's addresses: finding a path's parent with a root-name scanner,
 * extracting the host with a regular expression, escaping white space, checking UTF-8, and
 * counting UTF-16 units. None of them touch the file system, and the only state they keep is the
 * regex, compiled once.
 */
#include "launcher/address.h"

#include <cstdint>
#include <regex>

namespace kestrune {
namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Length of the root name at the start of `s`, 0 when there is none.
size_t RootNameLength(const std::wstring& s) {
  const size_t n = s.size();
  // Drive form: "C:" gives 2.
  if (n >= 2 && IsLetter(s[0]) && s[1] == L':') return 2;
  if (n >= 4 && IsSeparator(s[0]) && IsSeparator(s[1]) && (s[2] == L'?' || s[2] == L'.') && IsSeparator(s[3])) {
    return 4;
  }
  if (n >= 4 && IsSeparator(s[0]) && s[1] == L'?' && s[2] == L'?' && IsSeparator(s[3])) return 4;
  // A UNC root runs up to the next separator: "\\srv\share" gives 5, and so does "//srv/share".
  if (n >= 3 && IsSeparator(s[0]) && IsSeparator(s[1]) && !IsSeparator(s[2])) {
    size_t end = 2;
    while (end < n && !IsSeparator(s[end])) ++end;
    return end;
  }
  return 0;
}

}  // namespace

std::wstring ParentOfAddress(const std::wstring& address) {
  size_t relative = RootNameLength(address);
  if (relative > 0) {
    while (relative < address.size() && IsSeparator(address[relative])) ++relative;
  }
  size_t end = address.size();
  while (end > relative && !IsSeparator(address[end - 1])) --end;
  while (end > relative && IsSeparator(address[end - 1])) --end;
  return address.substr(0, end);
}

std::string SchemeAndHost(const std::string& base) {
  static const std::regex kSchemeAndHost("(https?://[^/]+)", std::regex::ECMAScript);
  std::smatch match;
  if (std::regex_search(base, match, kSchemeAndHost)) return match[1].str();
  return base;
}

std::string EncodeWhiteSpace(const std::string& address) {
  std::string out;
  // Each white-space byte grows the output by two bytes beyond this reservation.
  out.reserve(address.size());
  for (char c : address) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
        out += "%20";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t code;
    uint32_t least;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      // least is the smallest code point each length may carry; anything below it is an overlong
      // form. C0 80 decodes to 0 and is refused.
      extra = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
      // Stray continuation bytes (80 to BF) and leads from F8 up land here.
      return false;
    }
    // A lead needs its extra bytes after it: E2 82 at the end gives i + 2 = 2, which is not below
    // the size, so it fails.
    if (i + extra >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // ED A0 80 decodes to D800, a surrogate, and F4 90 80 80 decodes to 110000, beyond the limit;
    // both fail.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

size_t Utf16Length(const std::string& utf8) {
  size_t units = 0;
  // Only lead bytes are counted: € (E2 82 AC) counts 1, and U+1F600 (F0 9F 98 80) counts 2.
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    // A four-byte sequence lies beyond the basic plane: a surrogate pair.
    units += (byte & 0xF8) == 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace kestrune
