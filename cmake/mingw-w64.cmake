# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (POSIX threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Libraries built by scripts/setup live in a cache outside the repository.
if(NOT KESTRUNE_DEPS)
  if(DEFINED ENV{KESTRUNE_DEPS})
    set(KESTRUNE_DEPS "$ENV{KESTRUNE_DEPS}")
  elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(KESTRUNE_DEPS "$ENV{HOME}/.cache/kestrune")
  else()
    # Where scripts/setup puts the cache when HOME is not set.
    set(KESTRUNE_DEPS "/root/.cache/kestrune")
  endif()
endif()
set(KESTRUNE_MINGW_PREFIX "${KESTRUNE_DEPS}/mingw64/current")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} "${KESTRUNE_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the executables need no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine with a private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
set(ZLIB_USE_STATIC_LIBS ON)
