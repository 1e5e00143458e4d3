#pragma once

// The control file: the update manifest "latest.yml" published next to the
// installer. Only two top-level lines are read from it: the first "path:"
// line (the installer's name) and the first "sha512:" line (the installer's
// SHA-512 in base64). Everything else, YAML structure included, is ignored.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Failure texts; the window shows them after "ERROR: ".
inline constexpr const char kInvalidConfigFile[] = "Invalid config file!";
inline constexpr const char kTemporaryFolderNotFound[] = "Temporary folder not found!";
inline constexpr const char kTemporaryFolderTooLong[] = "Temporary folder path is too long!";
inline constexpr const char kInstallerPathTooLong[] = "Installer path is too long!";
inline constexpr const char kInstallerVerificationFailed[] = "Installer verification failed!";

struct ControlFileEntries {
  // Of the first line that begins with "path:": the line from its seventh
  // character on, verbatim, without a carriage return that ends the line.
  // Empty (not absent) for a line that is "path:" alone.
  std::optional<std::string> path;
  // Of the first line that begins with "sha512:": the rest of the line
  // without the blanks (spaces, tabs, carriage return) around it.
  std::optional<std::string> sha512;
};

// Lines are split at line feeds; lines shorter than five characters and
// lines that do not begin with a key at their very first character (list
// items, indented keys, comments) are skipped.
ControlFileEntries ReadControlFile(std::string_view contents);

// Where the installer comes from and where it goes.
struct InstallerLocation {
  std::string url;        // white space not yet encoded
  std::string localPath;  // temporary folder + "CV-" + the value's file name
  std::string sha512Hex;  // expected digest, lower-case hex; empty when the manifest has none
  std::string failure;    // when not empty: nothing is to be downloaded, show this
};

// `base` is the control file's address without its last segment; a value
// that begins with '/' is placed on the base's scheme and host, any other
// value in the base's folder. The local file lies directly in
// `temporary_folder` (which ends in a separator) whatever folders the value
// names, with "%20" in its name read as a space.
InstallerLocation LocateInstaller(std::string_view control_file, const std::string& base,
                                  const std::string& temporary_folder);

// Whether the engine can work on a download to `path` with the platform's
// classic path limit: the engine keeps its index file beside the target under
// the target's name with ".weftidx" appended, and that name must fit too.
bool LocalPathFits(const std::string& path);

}  // namespace kestrune
