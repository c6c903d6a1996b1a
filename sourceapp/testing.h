// Test helpers of the sourceapp package; nothing in the product calls them. Link PkgConfig::PNG.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zuvi::sourceapp::testing {

// A complete PNG of the given size and libpng simplified format, made in memory; empty when
// libpng refuses it. Noisy pixels make it compress badly (large files).
inline std::vector<uint8_t> MakePng(uint32_t width, uint32_t height,
                                    uint32_t format = PNG_FORMAT_RGBA, bool noisy = false) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image), 0x80);
  if (noisy) {
    uint32_t x = 12345;
    for (uint8_t& p : pixels) {
      x = x * 1103515245u + 12345u;
      p = static_cast<uint8_t>(x >> 24);
    }
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace zuvi::sourceapp::testing
