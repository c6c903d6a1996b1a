// Test helper: small PNG images (plain and holding a QR code) made in memory.
#pragma once

#include <png.h>
#include <qrencode.h>

#include <string>
#include <vector>

namespace zuvi::builtinpreview::testing {

inline std::string GreyPNG(unsigned w, unsigned h, const std::vector<uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

inline std::string QRPNG(const std::string& text, unsigned scale = 4) {
  QRcode* qr = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  unsigned margin = 4;
  unsigned n = static_cast<unsigned>(qr->width);
  unsigned size = (n + 2 * margin) * scale;
  std::vector<uint8_t> px(size * size, 255);
  for (unsigned y = 0; y < n; ++y) {
    for (unsigned x = 0; x < n; ++x) {
      if (!(qr->data[y * n + x] & 1)) continue;
      for (unsigned dy = 0; dy < scale; ++dy) {
        for (unsigned dx = 0; dx < scale; ++dx) {
          px[((y + margin) * scale + dy) * size + (x + margin) * scale + dx] = 0;
        }
      }
    }
  }
  QRcode_free(qr);
  return GreyPNG(size, size, px);
}

}  // namespace zuvi::builtinpreview::testing
