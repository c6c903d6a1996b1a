// QR codes in PNG images: libpng's simplified reader into grey pixels, then zbar with only the QR
// symbology enabled.

#include <png.h>
#include <zbar.h>

#include <memory>
#include <vector>

#include "base/text.h"
#include "internal/plugins/builtinpreview/parsers.h"

namespace zuvi::builtinpreview {

bool ValidQRText(std::string_view text) {
  if (text.size() > 4096 || !base::ValidUTF8(text) || base::TrimSpace(text).empty()) return false;
  for (auto [r, offset, size] : base::Runes(text)) {
    if (base::IsControl(r) && r != '\t' && r != '\n' && r != '\r') return false;
  }
  return true;
}

std::optional<std::string> DecodeQRFromPNG(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384 ||
      static_cast<int64_t>(image.width) * image.height > kMaxQRPixels) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  unsigned width = image.width;
  unsigned height = image.height;
  png_image_free(&image);

  std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
      zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
  if (!scanner) return std::nullopt;
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> zimg(
      zbar::zbar_image_create(), zbar::zbar_image_destroy);
  if (!zimg) return std::nullopt;
  zbar::zbar_image_set_format(zimg.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(zimg.get(), width, height);
  zbar::zbar_image_set_data(zimg.get(), pixels.data(), pixels.size(), nullptr);
  if (zbar::zbar_scan_image(scanner.get(), zimg.get()) <= 0) return std::nullopt;
  for (const zbar::zbar_symbol_t* sym = zbar::zbar_image_first_symbol(zimg.get()); sym != nullptr;
       sym = zbar::zbar_symbol_next(sym)) {
    if (zbar::zbar_symbol_get_type(sym) != zbar::ZBAR_QRCODE) continue;
    const char* data = zbar::zbar_symbol_get_data(sym);
    unsigned len = zbar::zbar_symbol_get_data_length(sym);
    if (data == nullptr) continue;
    std::string text(data, len);
    if (ValidQRText(text)) return text;
  }
  return std::nullopt;
}

}  // namespace zuvi::builtinpreview
