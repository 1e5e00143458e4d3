#include "window/png_bitmap_win.h"

#include "window/png_image.h"

namespace kestrune {

HBITMAP LoadPngBitmap(const uint8_t* bytes, uint32_t size) {
  const DecodedImage image = DecodePngBgra(bytes, size);
  // CreateBitmap copies the pixels; the buffer goes with `image`.
  return CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 32,
                      image.pixels.empty() ? nullptr : image.pixels.data());
}

}  // namespace kestrune
