# Finds the libraries the project builds against. Natively these are
# Debian's -dev packages; for Windows, Debian's MinGW-w64 packages plus the
# static libraries that scripts/setup builds into the dependency cache.

find_package(Threads REQUIRED)

# Header-only libraries: Debian ships one copy in /usr/include, which a
# cross build must not put on its include path whole.
function(kestrune_header_only name subdir)
  if(NOT EXISTS /usr/include/${subdir})
    message(FATAL_ERROR "${name} headers not found in /usr/include/${subdir}; run scripts/setup")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/header-only/${name})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK /usr/include/${subdir} ${dir}/${subdir} SYMBOLIC)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${dir})
endfunction()

if(WIN32)
  if(NOT EXISTS "${KESTRUNE_MINGW_PREFIX}/lib/libcurl.a")
    message(FATAL_ERROR "Windows libraries missing in ${KESTRUNE_MINGW_PREFIX}; run scripts/setup")
  endif()
  add_library(kestrune_curl STATIC IMPORTED GLOBAL)
  set_target_properties(kestrune_curl PROPERTIES
    IMPORTED_LOCATION "${KESTRUNE_MINGW_PREFIX}/lib/libcurl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${KESTRUNE_MINGW_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;secur32;wldap32;advapi32;normaliz")
  add_library(CURL::libcurl ALIAS kestrune_curl)

  find_package(ZLIB REQUIRED)
  add_library(kestrune_png STATIC IMPORTED GLOBAL)
  set_target_properties(kestrune_png PROPERTIES
    IMPORTED_LOCATION "${KESTRUNE_MINGW_PREFIX}/lib/libpng16.a"
    INTERFACE_INCLUDE_DIRECTORIES "${KESTRUNE_MINGW_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
  add_library(PNG::PNG ALIAS kestrune_png)

  kestrune_header_only(nlohmann_json_headers nlohmann)
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)
  kestrune_header_only(cli11_headers CLI)
  add_library(CLI11::CLI11 ALIAS cli11_headers)
else()
  find_package(CURL REQUIRED)
  find_package(PNG REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(CLI11 QUIET)
  if(NOT TARGET CLI11::CLI11)
    kestrune_header_only(cli11_headers CLI)
    add_library(CLI11::CLI11 ALIAS cli11_headers)
  endif()
endif()

if(KESTRUNE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
