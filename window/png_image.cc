#include "window/png_image.h"

#include <png.h>

namespace kestrune {
namespace {

// The artwork is a window's worth of pixels; anything far larger is not
// artwork, and refusing it keeps the buffer's size from overflowing.
constexpr uint64_t kMaxPixels = uint64_t{1} << 24;

}  // namespace

DecodedImage DecodePngBgra(const uint8_t* bytes, uint32_t size) {
  DecodedImage decoded;
  if (bytes == nullptr || size == 0) return decoded;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // A failed start leaves nothing to finish or free.
  if (png_image_begin_read_from_memory(&image, bytes, size) == 0) return decoded;
  if (uint64_t{image.width} * image.height > kMaxPixels) {
    png_image_free(&image);
    return decoded;
  }
  image.format = PNG_FORMAT_BGRA;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.pixels.assign(PNG_IMAGE_SIZE(image), 0);
  // Row stride 0: rows of exactly width * 4 bytes. A failure here (damaged
  // image data) frees the record itself and leaves the rest of the buffer
  // zero.
  png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr);
  return decoded;
}

}  // namespace kestrune
