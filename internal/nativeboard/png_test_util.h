// Test helper: a PNG made by libpng's own encoder.
#pragma once

#include <png.h>

#include <cstring>
#include <vector>

namespace zuvi::nativeboard::testing {

// A width x height PNG in one grey; noisy pixels make it compress badly (large files).
inline std::vector<uint8_t> MakePng(uint32_t width, uint32_t height, bool noisy = false) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image), 0x80);
  if (noisy) {
    uint32_t x = 12345;
    for (uint8_t& p : pixels) {
      x = x * 1103515245u + 12345u;
      p = static_cast<uint8_t>(x >> 24);
    }
  }
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

}  // namespace zuvi::nativeboard::testing
