#pragma once

// Small rules on addresses and paths used to place the installer.

#include <string>
#include <string_view>

namespace kestrune {

// The address without its last segment. '/' and '\' both separate. A root
// in the Windows path grammar ("C:", "\\?\", "\\.\", "\??\", "\\server") is
// kept together with the separators right after it; "https://" is no root.
// "https://h/a/latest.yml" gives "https://h/a"; "name" gives ""; "a/b//"
// gives "a/b"; "a//b" gives "a".
std::wstring ParentOfAddress(const std::wstring& address);

// Scheme, "://" and host of the first "http://" or "https://" address found
// in `base`, up to the first '/' after the host; `base` unchanged when there
// is none.
std::string SchemeAndHost(const std::string& base);

// Every white-space character (space, tab, line feed, vertical tab, form
// feed, carriage return) replaced by "%20"; nothing else is touched.
std::string EncodeWhiteSpace(const std::string& address);

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Number of UTF-16 units of a UTF-8 text (the length the wide platform
// calls see). Meant for valid UTF-8; invalid text fails those calls anyway.
size_t Utf16Length(const std::string& utf8);

}  // namespace kestrune
