#pragma once

// Decoding the PNG artwork held inside the program, with libpng's simplified
// reading interface: any colour type and depth comes out as 8-bit blue,
// green, red, alpha, top row first, not premultiplied.

#include <cstdint>
#include <vector>

namespace kestrune {

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes, BGRA
};

// Bytes that are not a readable PNG give a 0 x 0 image. A file whose header
// reads but whose image data is damaged keeps its size; pixels not decoded
// stay zero (black, transparent).
DecodedImage DecodePngBgra(const uint8_t* bytes, uint32_t size);

}  // namespace kestrune
