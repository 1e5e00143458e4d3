/*
 * Tests LocateInstaller, which reads the path and sha512 lines of a downloaded control file. From
 * them it derives the installer's URL relative to the control file's folder, a local path in the
 * temporary folder with the prefix CV-, and the digest as lowercase hex. A failure comes back as a
 * fixed text in the result, and Check compares the other fields only when no failure is expected.
 * The cases fix how the parser treats line ends, indentation, repeated keys and encoding, and how
 * long the local path may get.
 */
#include "launcher/control_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/base64.h"

namespace kestrune {
namespace {

constexpr char kBase[] = "https://dl.example/launcher/win64/alpha";
constexpr char kTemp[] = "/tmp/user/";

// Gives the base64 of size bytes counting up from first and wrapping past 255; a well-formed
// digest has 64 bytes.
std::string DigestText(uint8_t first, size_t size = 64) {
  std::vector<uint8_t> digest(size);
  for (size_t i = 0; i < size; ++i) digest[i] = static_cast<uint8_t>(first + i);
  return Base64Encode(digest);
}

// Gives the lowercase hex of the same 64 bytes that DigestText(first) encodes, the form
// LocateInstaller returns.
std::string DigestHex(uint8_t first) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < 64; ++i) {
    const auto b = static_cast<uint8_t>(first + i);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

struct Case {
  const char* name;
  std::string control_file;
  std::string url;
  std::string local_path;
  std::string sha512_hex;
  std::string failure;
};

// The default temporary folder ends in a separator, and the local path is appended to it directly.
void Check(const Case& c, const std::string& base = kBase, const std::string& temp = kTemp) {
  SCOPED_TRACE(c.name);
  const InstallerLocation location = LocateInstaller(c.control_file, base, temp);
  EXPECT_EQ(location.failure, c.failure);
  // When a failure is expected, the other fields are not checked.
  if (!c.failure.empty()) return;
  EXPECT_EQ(location.url, c.url);
  EXPECT_EQ(location.localPath, c.local_path);
  EXPECT_EQ(location.sha512Hex, c.sha512_hex);
}

TEST(LocateInstallerTest, PathLine) {
  const std::string b = kBase;
  const std::string t = kTemp;
  // The value starts two characters after 'path:', so a blank there is assumed rather than
  // skipped. The value ends at the line feed, or at a carriage return just before it, and trailing
  // blanks stay. Only a path line starting at the first character counts, and only the first such
  // line. A value beginning with / is taken from the host's root. The local name is the part after
  // the last / or \, with each %20 decoded.
  const Case cases[] = {
      {"a bare file name", "version: 1.2.3\npath: Corvessa Setup.exe\n", b + "/Corvessa Setup.exe",
       t + "CV-Corvessa Setup.exe", "", ""},
      {"two path lines: the first counts", "path: A.exe\npath: B.exe\n", b + "/A.exe", t + "CV-A.exe", "", ""},
      {"the key at the very first character only", "files:\n  - url: X.exe\n    path: X.exe\npath: Y.exe\n",
       b + "/Y.exe", t + "CV-Y.exe", "", ""},
      {"without the blank the value loses its first character", "path:Setup.exe\n", b + "/etup.exe",
       t + "CV-etup.exe", "", ""},
      {"quotes are kept", "path: \"Setup.exe\"\n", b + "/\"Setup.exe\"", t + "CV-\"Setup.exe\"", "", ""},
      {"%20 is a space in the local name only", "path: My%20Setup.exe\n", b + "/My%20Setup.exe",
       t + "CV-My Setup.exe", "", ""},
      {"%20 matches do not overlap, nothing else is decoded", "path: a%2%20b%2520c.exe\n",
       b + "/a%2%20b%2520c.exe", t + "CV-a%2 b%2520c.exe", "", ""},
      {"a value from the host's root", "path: /other/Setup.exe\n", "https://dl.example/other/Setup.exe",
       t + "CV-Setup.exe", "", ""},
      {"a folder and a backslash", "path: sub\\Setup.exe\n", b + "/sub\\Setup.exe", t + "CV-Setup.exe", "", ""},
      {"a relative folder, no final line feed", "path: sub/dir/Setup.exe", b + "/sub/dir/Setup.exe",
       t + "CV-Setup.exe", "", ""},
      {"CRLF line ends: the carriage return is no part of the value", "version: 1\r\npath: Setup.exe\r\n",
       b + "/Setup.exe", t + "CV-Setup.exe", "", ""},
      {"a name outside ASCII", "path: \xD0\xA3\xD1\x81\xD1\x82.exe\n", b + "/\xD0\xA3\xD1\x81\xD1\x82.exe",
       t + "CV-\xD0\xA3\xD1\x81\xD1\x82.exe", "", ""},
      {"trailing blanks are part of the value", "path: Setup.exe \n", b + "/Setup.exe ", t + "CV-Setup.exe ", "",
       ""},
  };
  for (const Case& c : cases) Check(c);
}

TEST(LocateInstallerTest, InvalidControlFiles) {
  const char* files[] = {
      "",                                   // missing, unreadable or empty
      "version: 1.2.3\nsha2: abc\n",        // no path line
      "files:\n  - path: Setup.exe\n",      // indented only
      "# path: Setup.exe\n",                // a comment
      "path:\n",                            // nothing after the key
      "path:",                              //   ... nor a line feed
      "path:\r\n",                          //   ... nor anything before the CR
      "path: \n",                           // an empty value
      "pat\nh: x\npa",                      // short lines
  };
  for (const char* file : files) {
    // Each of these gives kInvalidConfigFile: there is no top-level path line, or its value is
    // empty.
    EXPECT_EQ(LocateInstaller(file, kBase, kTemp).failure, kInvalidConfigFile) << file;
  }
}

TEST(LocateInstallerTest, Sha512Line) {
  const std::string b = kBase;
  const std::string t = kTemp;
  const std::string good = DigestText(1);
  // The sha512 line may come before or after path, and only the first top-level one counts. Its
  // value must decode from base64 to exactly 64 bytes; otherwise the whole file is invalid.
  const Case cases[] = {
      {"after the path line", "path: S.exe\nsha512: " + good + "\n", b + "/S.exe", t + "CV-S.exe", DigestHex(1),
       ""},
      {"before it, CRLF", "sha512: " + good + "\r\npath: S.exe\r\n", b + "/S.exe", t + "CV-S.exe", DigestHex(1), ""},
      {"the first top-level one; list items do not count",
       "files:\n  - url: S.exe\n    sha512: " + DigestText(9) + "\npath: S.exe\nsha512: " + good +
           "\nsha512: " + DigestText(5) + "\n",
       b + "/S.exe", t + "CV-S.exe", DigestHex(1), ""},
      {"no sha512 line", "path: S.exe\n", b + "/S.exe", t + "CV-S.exe", "", ""},
      {"not base64", "path: S.exe\nsha512: not base64!\n", "", "", "", kInvalidConfigFile},
      {"63 bytes", "path: S.exe\nsha512: " + DigestText(1, 63) + "\n", "", "", "", kInvalidConfigFile},
      {"65 bytes", "path: S.exe\nsha512: " + DigestText(1, 65) + "\n", "", "", "", kInvalidConfigFile},
      {"hex instead of base64", "path: S.exe\nsha512: " + DigestHex(1) + "\n", "", "", "", kInvalidConfigFile},
      {"empty", "path: S.exe\nsha512:\n", "", "", "", kInvalidConfigFile},
  };
  for (const Case& c : cases) Check(c);
}

TEST(LocateInstallerTest, LocalPathThatDoesNotFit) {
  // 259 units with the terminator is the classic limit; the engine's index
  // file adds ".weftidx" to the target's name.
  const std::string temp = "C:\\Users\\someone\\AppData\\Local\\Temp\\";
  // The temp folder has 36 characters, so fixed is 39, fits holds 212 letters and the local path
  // comes to 251; one letter more is refused.
  const size_t fixed = temp.size() + 3;  // + "CV-"
  const std::string fits(251 - fixed, 'a');
  const std::string too_long(252 - fixed, 'a');
  const InstallerLocation ok = LocateInstaller("path: " + fits + "\n", kBase, temp);
  EXPECT_EQ(ok.failure, "");
  EXPECT_EQ(ok.localPath.size(), 251u);
  EXPECT_EQ(LocateInstaller("path: " + too_long + "\n", kBase, temp).failure, kInstallerPathTooLong);
  // Counted in UTF-16 units, as the wide calls see the path: two-byte UTF-8
  // letters count once.
  std::string cyrillic;
  // Each letter is two UTF-8 bytes but one UTF-16 unit, so the text is almost twice the limit in
  // bytes and still fits.
  for (size_t i = 0; i < fits.size(); ++i) cyrillic += "\xD0\x96";
  EXPECT_EQ(LocateInstaller("path: " + cyrillic + "\n", kBase, temp).failure, "");
  EXPECT_EQ(LocateInstaller("path: " + cyrillic + "\xD0\x96\n", kBase, temp).failure, kInstallerPathTooLong);
}

TEST(LocateInstallerTest, NoTemporaryFolder) {
  // An empty temporary folder gives kTemporaryFolderNotFound even for a valid control file.
  EXPECT_EQ(LocateInstaller("path: S.exe\n", kBase, "").failure, kTemporaryFolderNotFound);
}

TEST(LocateInstallerTest, EmptyBase) {
  // A control-file address that is not valid UTF-8 leaves the base empty.
  const InstallerLocation location = LocateInstaller("path: S.exe\n", "", kTemp);
  // With an empty base, the value is simply appended after a slash.
  EXPECT_EQ(location.url, "/S.exe");
}

}  // namespace
}  // namespace kestrune
