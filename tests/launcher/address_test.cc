/*
 * Table tests of the launcher's text helpers: the parent of an address, cutting a URL down to
 * scheme and host, encoding white space, checking UTF-8, counting UTF-16 units and base64. Each
 * case pairs an input with its exact expected output. The edge cases in the tables are therefore
 * the rules the helpers must keep, such as which roots survive and which encodings are refused.
 */
#include "launcher/address.h"

#include <gtest/gtest.h>

#include "launcher/base64.h"

namespace kestrune {
namespace {

TEST(ParentOfAddressTest, Table) {
  const struct {
    const wchar_t* address;
    const wchar_t* parent;
  } cases[] = {
      {L"https://dl.corvessa.example/launcher/win64/alpha/latest.yml", L"https://dl.corvessa.example/launcher/win64/alpha"},
      {L"https://h/a/", L"https://h/a"},         // trailing separators only
      {L"https://h/a//latest.yml", L"https://h/a"},  // every separator before the last segment
      {L"https://h/a\\b.yml", L"https://h/a"},  // both separators count
      {L"https://", L"https:"},                 // "https:" is no drive: no root
      {L"latest.yml", L""},
      {L"", L""},
      {L"/latest.yml", L""},  // a lone leading separator is no root
      {L"C:\\dir\\file.yml", L"C:\\dir"},
      {L"C:\\file.yml", L"C:\\"},  // the root and its separator stay
      {L"C:file.yml", L"C:"},
      {L"\\\\server\\share\\file", L"\\\\server\\share"},
      {L"\\\\server\\share", L"\\\\server\\"},
      {L"\\\\?\\C:\\x\\y", L"\\\\?\\C:\\x"},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe"},
      {L"\\??\\C:\\x", L"\\??\\C:"},
      {L"https://h/\x041F\x0430\x043F\x043A\x0430/latest.yml", L"https://h/\x041F\x0430\x043F\x043A\x0430"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParentOfAddress(c.address), c.parent);
}

TEST(SchemeAndHostTest, Table) {
  // The result ends before the first slash after the host, and a port stays.
  EXPECT_EQ(SchemeAndHost("https://dl.example/launcher/win64/alpha"), "https://dl.example");
  EXPECT_EQ(SchemeAndHost("http://127.0.0.1:8080/a"), "http://127.0.0.1:8080");
  EXPECT_EQ(SchemeAndHost("https://dl.example"), "https://dl.example");
  EXPECT_EQ(SchemeAndHost("ftp://dl.example/a"), "ftp://dl.example/a");  // no match: unchanged
  EXPECT_EQ(SchemeAndHost("HTTPS://dl.example/a"), "HTTPS://dl.example/a");  // case matters
  EXPECT_EQ(SchemeAndHost(""), "");
}

TEST(EncodeWhiteSpaceTest, EveryWhiteSpaceCharacter) {
  EXPECT_EQ(EncodeWhiteSpace("https://h/My Setup.exe"), "https://h/My%20Setup.exe");
  // Tab, line feed, vertical tab, form feed and carriage return each become %20, just as a blank
  // does.
  EXPECT_EQ(EncodeWhiteSpace("a\tb\nc\vd\fe\r"), "a%20b%20c%20d%20e%20");
  // An address that is already encoded stays as it is, because % is not white space.
  EXPECT_EQ(EncodeWhiteSpace("https://h/My%20Setup.exe"), "https://h/My%20Setup.exe");
}

TEST(IsValidUtf8Test, Table) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"https://dl.example/latest.yml", true},
      {"\xD0\x9F\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC3\x28", false},            // a lead byte without its continuation
      {"\xD0", false},                 // cut short
      {"\x80", false},                 // a continuation alone
      {"\xC0\xAF", false},            // overlong '/'
      {"\xE0\x80\xAF", false},       // overlong '/'
      {"\xED\xA0\x80", false},       // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xFF", false},
  };
  // Besides well-formed sequences, validity requires the shortest encoding, no surrogate code
  // points and nothing above U+10FFFF.
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(Utf16LengthTest, CountsSurrogatePairs) {
  EXPECT_EQ(Utf16Length(""), 0u);
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("\xD0\x9F"), 1u);          // U+041F
  EXPECT_EQ(Utf16Length("\xE4\xB8\xAD"), 1u);      // U+4E2D
  // A character above U+FFFF takes four UTF-8 bytes and counts as two UTF-16 units, a surrogate
  // pair.
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);  // U+1F600
}

TEST(Base64Test, Rfc4648Vectors) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const std::string bytes = c.bytes;
    const std::vector<uint8_t> raw(bytes.begin(), bytes.end());
    EXPECT_EQ(Base64Encode(raw), c.text);
    EXPECT_EQ(Base64Decode(c.text), raw) << c.text;
    // The padding may be left out.
    std::string unpadded = c.text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(Base64Decode(unpadded), raw) << unpadded;
  }
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // A round trip over every byte value from 0 to 255 uses all 64 alphabet characters. The 256
  // bytes leave one byte over after the groups of three, so the encoding ends in two padding
  // characters.
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(Base64Test, RejectsWhatIsNotBase64) {
  for (const char* text : {"Z", "Zg=", "Zg===", "Zm9v=", "====", "Zm9v YmFy", "Zm9v\nYmFy", "Zh==", "Zm9=",
                           "-_-_", "Zm9v\r"}) {
    // Refused inputs: a single leftover character, wrong padding counts, padding after a full
    // group, blanks or line ends inside the text, nonzero bits in the padded tail as in Zh== and
    // Zm9=, and the URL-safe alphabet.
    EXPECT_FALSE(Base64Decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace kestrune
