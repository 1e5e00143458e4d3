# Turns one product description into the launcher's built-in settings block:
#
#   cmake -DPRODUCT_DIR=<dir> -DOUTPUT=<file.cc> [-DCA_FILE=<pem>] -P generate_settings.cmake
#
# <dir>/product.conf holds "key = value" lines ('#' starts a comment line);
# see product/README.md for the keys. Artwork, font and certificate files are
# named relative to <dir> (or absolute) and their bytes are built into the
# program. CA_FILE, when given, replaces the description's ca_file.
cmake_minimum_required(VERSION 3.25)

if(NOT PRODUCT_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "generate_settings: PRODUCT_DIR and OUTPUT are required")
endif()
set(conf "${PRODUCT_DIR}/product.conf")
if(NOT EXISTS "${conf}")
  message(FATAL_ERROR "generate_settings: ${conf} not found")
endif()

set(text_keys control_file_url installer_parameters launcher_parameters font_face uninstall_key)
set(colour_keys bar_track_rgb bar_fill_rgb text_rgb)
set(file_keys background_image close_image minimise_image font_file ca_file)
set(known_keys ${text_keys} ${colour_keys} ${file_keys} artwork_dir)

# Artwork that is not named is looked for under these names in artwork_dir
# (default: the product's folder); missing, it is left empty.
set(default_background_image background.png)
set(default_close_image close.png)
set(default_minimise_image minimise.png)

file(STRINGS "${conf}" lines ENCODING UTF-8)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([a-z_0-9]+)[ \t]*=(.*)$")
    message(FATAL_ERROR "generate_settings: ${conf}: not a \"key = value\" line: ${line}")
  endif()
  set(key "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" value)
  if(NOT key IN_LIST known_keys)
    message(FATAL_ERROR "generate_settings: ${conf}: unknown key ${key}")
  endif()
  if(DEFINED value_${key})
    message(FATAL_ERROR "generate_settings: ${conf}: ${key} given twice")
  endif()
  set(value_${key} "${value}")
endforeach()

foreach(key control_file_url uninstall_key ${colour_keys})
  if(NOT DEFINED value_${key} OR value_${key} STREQUAL "")
    message(FATAL_ERROR "generate_settings: ${conf}: ${key} is required")
  endif()
endforeach()
if(DEFINED CA_FILE AND NOT CA_FILE STREQUAL "")
  set(value_ca_file "${CA_FILE}")
endif()

set(artwork_dir "${PRODUCT_DIR}")
if(DEFINED value_artwork_dir AND NOT value_artwork_dir STREQUAL "")
  set(artwork_dir "${value_artwork_dir}")
  if(NOT IS_ABSOLUTE "${artwork_dir}")
    set(artwork_dir "${PRODUCT_DIR}/${artwork_dir}")
  endif()
  if(NOT IS_DIRECTORY "${artwork_dir}")
    message(FATAL_ERROR "generate_settings: ${conf}: artwork_dir names ${artwork_dir}, which is no folder")
  endif()
endif()

# Bytes as a C array initialiser.
function(bytes_initializer hex out)
  string(LENGTH "${hex}" length)
  if(length EQUAL 0)
    set(${out} "0" PARENT_SCOPE)  # an array cannot be empty; the size says 0
    return()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

set(definitions "")
set(assignments "")

foreach(key IN LISTS text_keys)
  set(value "${value_${key}}")
  string(HEX "${value}" hex)
  string(LENGTH "${hex}" hex_length)
  math(EXPR length "${hex_length} / 2")
  if(length GREATER 65535)
    message(FATAL_ERROR "generate_settings: ${conf}: ${key} is longer than 65535 bytes")
  endif()
  # Every byte escaped, so any text (backslashes, quotes, UTF-8) comes through
  # as it is; the literal's own terminator is the room the block writes into.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND definitions "char text_${key}[] = \"${escaped}\";\n")
  set(length_${key} ${length})
endforeach()

foreach(key IN LISTS colour_keys)
  set(value "${value_${key}}")
  if(NOT value MATCHES "^(0x|0X|#)([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f])$")
    message(FATAL_ERROR "generate_settings: ${conf}: ${key} must be 0xRRGGBB or #RRGGBB, not ${value}")
  endif()
  string(TOUPPER "${CMAKE_MATCH_2}" rgb)
  set(colour_${key} "0x${rgb}")
endforeach()

foreach(key IN LISTS file_keys)
  set(path "")
  if(DEFINED value_${key} AND NOT value_${key} STREQUAL "")
    set(path "${value_${key}}")
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${PRODUCT_DIR}/${path}")
    endif()
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "generate_settings: ${conf}: ${key} names ${path}, which does not exist")
    endif()
  elseif(DEFINED default_${key} AND EXISTS "${artwork_dir}/${default_${key}}")
    set(path "${artwork_dir}/${default_${key}}")
  endif()
  set(hex "")
  if(NOT path STREQUAL "")
    file(READ "${path}" hex HEX)
  endif()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size_${key} "${hex_length} / 2")
  bytes_initializer("${hex}" init)
  string(APPEND definitions "const uint8_t bytes_${key}[] = {${init}};\n")
endforeach()

# Without a font file the block holds one zero byte: "no font".
if(size_font_file EQUAL 0)
  set(size_font_file 1)
endif()

set(source "// Generated from ${conf} by product/generate_settings.cmake. Do not edit.
#include <cstdint>

#include \"launcher/launcher_settings.h\"

namespace kestrune {
namespace {

${definitions}
}  // namespace

const LauncherSettings& BuiltInSettings() {
  static const LauncherSettings values = [] {
    LauncherSettings s;
    s.backgroundImage = bytes_background_image;
    s.closeImage = bytes_close_image;
    s.minimiseImage = bytes_minimise_image;
    s.fontData = bytes_font_file;
    s.controlFileUrl = text_control_file_url;
    s.installerParameters = text_installer_parameters;
    s.launcherParameters = text_launcher_parameters;
    s.fontFaceName = text_font_face;
    s.uninstallKeyPath = text_uninstall_key;
    s.backgroundImageSize = ${size_background_image}u;
    s.closeImageSize = ${size_close_image}u;
    s.minimiseImageSize = ${size_minimise_image}u;
    s.fontDataSize = ${size_font_file}u;
    s.barTrackRgb = ${colour_bar_track_rgb};
    s.barFillRgb = ${colour_bar_fill_rgb};
    s.textRgb = ${colour_text_rgb};
    s.controlFileUrlLength = ${length_control_file_url};
    s.installerParametersLength = ${length_installer_parameters};
    s.launcherParametersLength = ${length_launcher_parameters};
    s.fontFaceNameLength = ${length_font_face};
    s.uninstallKeyPathLength = ${length_uninstall_key};
    s.filled = false;
    s.caBundle = bytes_ca_file;
    s.caBundleSize = ${size_ca_file}u;
    return s;
  }();
  return values;
}

}  // namespace kestrune
")

# Rewritten only when it changes, so that an unchanged product rebuilds nothing.
file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
