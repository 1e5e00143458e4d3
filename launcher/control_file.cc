/*
 * Reads the installer's path and base64 SHA-512 from the manifest text, then turns them into a
 * download address, a local file path and a lower-case hex digest. LocateInstaller calls
 * ReadControlFile, checks both entries, and joins the path onto the base address. It then takes
 * the path's last segment as the local file name and checks the full local path's length with
 * LocalPathFits. Failures go into the result's failure text rather than being thrown, and the
 * first one found ends the work early.
 */
#include "launcher/control_file.h"

#include <cstdint>
#include <cstdio>

#include "launcher/address.h"
#include "launcher/base64.h"

namespace kestrune {
namespace {

constexpr std::string_view kPathKey = "path:";
constexpr std::string_view kSha512Key = "sha512:";
// The value always starts at the seventh character: the key and one
// separator (a space in a well-formed file).
constexpr size_t kPathValueStart = kPathKey.size() + 1;
// Equals the length of "path:", so a bare "path:" line is still read and yields an empty value.
constexpr size_t kShortestLine = 5;
constexpr size_t kSha512Bytes = 64;
constexpr std::string_view kLocalPrefix = "CV-";
// MAX_PATH, terminator included.
constexpr size_t kMaxPathUnits = 260;
// The size of the literal counts its terminator, hence the minus one: the suffix adds 8
// characters.
constexpr size_t kIndexSuffixLength = sizeof(".weftidx") - 1;

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  // For " ab\r", first is 1 and last is 2, so the result is "ab".
  return text.substr(first, last - first + 1);
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high nibble comes first: the byte 0xA5 becomes "a5".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string ReplaceEncodedSpaces(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    // Near the end, compare only sees the remaining characters, so a trailing "%2" does not match
    // and is copied as it is.
    if (name.compare(i, 3, "%20") == 0) {
      out += ' ';
      i += 3;
    } else {
      out += name[i++];
    }
  }
  return out;
}

}  // namespace

ControlFileEntries ReadControlFile(std::string_view contents) {
  ControlFileEntries entries;
  // The loop ends as soon as both keys are found, and the checks below keep only the first line
  // for each key.
  while (!contents.empty() && !(entries.path && entries.sha512)) {
    const size_t feed = contents.find('\n');
    std::string_view line = contents.substr(0, feed);
    // A final line with no line feed takes the rest of the text.
    contents = feed == std::string_view::npos ? std::string_view() : contents.substr(feed + 1);
    if (line.size() < kShortestLine) continue;
    if (!entries.path && line.starts_with(kPathKey)) {
      // Manifests written on Windows end their lines in CR LF; the carriage
      // return belongs to the line end, not to the installer's name.
      if (line.ends_with('\r')) line.remove_suffix(1);
      // "path:x" is only 6 characters long, which is not more than kPathValueStart, so its value
      // is empty.
      entries.path = std::string(line.size() > kPathValueStart ? line.substr(kPathValueStart) : std::string_view());
    } else if (!entries.sha512 && line.starts_with(kSha512Key)) {
      entries.sha512 = std::string(TrimBlanks(line.substr(kSha512Key.size())));
    }
  }
  return entries;
}

InstallerLocation LocateInstaller(std::string_view control_file, const std::string& base,
                                  const std::string& temporary_folder) {
  InstallerLocation location;
  const ControlFileEntries entries = ReadControlFile(control_file);
  if (!entries.path || entries.path->empty()) {
    location.failure = kInvalidConfigFile;
    return location;
  }
  if (entries.sha512) {
    const auto digest = Base64Decode(*entries.sha512);
    if (!digest || digest->size() != kSha512Bytes) {
      location.failure = kInvalidConfigFile;
      return location;
    }
    location.sha512Hex = ToHex(*digest);
  }

  const std::string& value = *entries.path;
  // The empty value was rejected above, so front() is safe here.
  location.url = (value.front() == '/' ? SchemeAndHost(base) : base + "/") + value;

  const size_t separator = value.find_last_of("/\\");
  // For "dir/My%20App.exe", the name becomes "My App.exe".
  const std::string name = ReplaceEncodedSpaces(separator == std::string::npos ? value : value.substr(separator + 1));
  // The URL is already filled in when this failure is returned.
  if (temporary_folder.empty()) {
    location.failure = kTemporaryFolderNotFound;
    return location;
  }
  location.localPath = temporary_folder + std::string(kLocalPrefix) + name;
  if (!LocalPathFits(location.localPath)) location.failure = kInstallerPathTooLong;
  return location;
}

bool LocalPathFits(const std::string& path) {
  // The test is strict because the limit counts the terminator: 251 units plus 8 is 259 and fits,
  // but 252 does not.
  return Utf16Length(path) + kIndexSuffixLength < kMaxPathUnits;
}

}  // namespace kestrune
