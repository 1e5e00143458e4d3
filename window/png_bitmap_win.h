#pragma once

#include <windows.h>

#include <cstdint>

namespace kestrune {

// A 32-bit device-dependent bitmap of the PNG in `bytes` (BGRA, top row
// first); the caller owns it. Bytes that are not a readable PNG give the
// system's 1 x 1 monochrome bitmap, so nothing recognisable is drawn for
// them and the window goes on.
HBITMAP LoadPngBitmap(const uint8_t* bytes, uint32_t size);

}  // namespace kestrune
