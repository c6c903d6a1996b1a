// QR codes in PNG images: libpng's simplified reader into grey pixels, then zbar with only the QR
// symbology enabled.

#include <png.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "internal/plugins/builtinpreview/parsers.h"
#include "platform/imagelibs/zbar.h"

namespace zuvi::builtinpreview {
namespace {

using platform::imagelibs::ZbarApi;

// zbar's functions, or none when the library cannot be opened (said once on standard error: no
// image then gets its QR code read).
const ZbarApi* Zbar() {
  base::Result<const ZbarApi*> zbar = platform::imagelibs::Zbar();
  if (zbar) return *zbar;
  static std::once_flag said;
  std::call_once(said, [&zbar] {
    base::StderrLogger log;
    log.Warn("builtinpreview.qr_unavailable", {{"err", zbar.error()}});
  });
  return nullptr;
}

}  // namespace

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

  const ZbarApi* zbar_api = Zbar();
  if (zbar_api == nullptr) return std::nullopt;
  std::unique_ptr<zbar::zbar_image_scanner_t, decltype(zbar_api->zbar_image_scanner_destroy)>
      scanner(zbar_api->zbar_image_scanner_create(), zbar_api->zbar_image_scanner_destroy);
  if (!scanner) return std::nullopt;
  zbar_api->zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar_api->zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE,
                                          1);
  std::unique_ptr<zbar::zbar_image_t, decltype(zbar_api->zbar_image_destroy)> zimg(
      zbar_api->zbar_image_create(), zbar_api->zbar_image_destroy);
  if (!zimg) return std::nullopt;
  zbar_api->zbar_image_set_format(zimg.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_api->zbar_image_set_size(zimg.get(), width, height);
  zbar_api->zbar_image_set_data(zimg.get(), pixels.data(), pixels.size(), nullptr);
  if (zbar_api->zbar_scan_image(scanner.get(), zimg.get()) <= 0) return std::nullopt;
  for (const zbar::zbar_symbol_t* sym = zbar_api->zbar_image_first_symbol(zimg.get());
       sym != nullptr; sym = zbar_api->zbar_symbol_next(sym)) {
    if (zbar_api->zbar_symbol_get_type(sym) != zbar::ZBAR_QRCODE) continue;
    const char* data = zbar_api->zbar_symbol_get_data(sym);
    unsigned len = zbar_api->zbar_symbol_get_data_length(sym);
    if (data == nullptr) continue;
    std::string text(data, len);
    if (ValidQRText(text)) return text;
  }
  return std::nullopt;
}

}  // namespace zuvi::builtinpreview
