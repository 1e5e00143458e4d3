/*
 * Small file helpers for launcher tests, built on weft's OpenFile and CloseFile. ReadFile returns
 * a whole file or a marker text when the file cannot be opened, WriteFile replaces a file's
 * contents, and FileExists asks ReadFile.
 */
#pragma once

#include <cstdio>
#include <string>

#include "support/utils.h"

namespace kestrune::testing {

// The file's bytes, or "<missing>".
inline std::string ReadFile(const std::string& path) {
  FILE* file = weft::OpenFile(path, "rb");
  if (file == nullptr) return "<missing>";
  std::string out;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, count);
  weft::CloseFile(file);
  return out;
}

inline void WriteFile(const std::string& path, const std::string& contents) {
  FILE* file = weft::OpenFile(path, "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(contents.data(), 1, contents.size(), file);
  weft::CloseFile(file);
}

inline bool FileExists(const std::string& path) { return ReadFile(path) != "<missing>"; }

}  // namespace kestrune::testing
