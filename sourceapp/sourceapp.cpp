#include "sourceapp/sourceapp.h"

#include <png.h>

#include <cstring>
#include <memory>

#include "base/text.h"

namespace zuvi::sourceapp {

namespace {

bool OneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (v == a) return true;
  }
  return false;
}

bool ValidIdentityText(std::string_view s) {
  if (s.size() > kMaxIdentityBytes || !base::ValidUTF8(s)) return false;
  if (s.find('/') != std::string_view::npos || s.find('\\') != std::string_view::npos) return false;
  return !base::ContainsControl(s);
}

// Whether every chunk the icon's bytes declare ends within them. libpng sizes a chunk's buffer
// from its declared length before reading it, so one claiming gigabytes in a tiny icon would
// cost that much memory and time before the read fails.
bool ChunksFit(std::span<const uint8_t> png) {
  constexpr size_t kSignature = 8;
  constexpr size_t kFraming = 12;  // length, type and CRC
  size_t at = kSignature;
  while (at < png.size()) {
    if (png.size() - at < kFraming) return false;
    const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                            uint32_t{png[at + 2]} << 8 | uint32_t{png[at + 3]};
    if (length > png.size() - at - kFraming) return false;
    const bool end = std::memcmp(png.data() + at + 4, "IEND", 4) == 0;
    at += kFraming + length;
    if (end) break;
  }
  return true;
}

}  // namespace

base::Status Validate(const Application& app) {
  if (!OneOf(app.platform, {"darwin", "windows", "linux", "android", "ios"})) {
    return base::Err("invalid source application platform");
  }
  if (!OneOf(app.attribution, {"clipboard_owner", "source_marker", "foreground"})) {
    return base::Err("invalid source application attribution");
  }
  if (!ValidIdentityText(app.identifier) || !ValidIdentityText(app.name)) {
    return base::Err("invalid source application identity");
  }
  if (base::TrimSpace(app.identifier).empty()) {
    return base::Err("missing source application identifier");
  }
  if (!ValidIcon(app.icon_png)) return base::Err("invalid source application icon");
  return {};
}

base::Status Validate(const std::optional<Application>& app) {
  if (!app) return {};
  return Validate(*app);
}

bool ValidIcon(std::span<const uint8_t> png) {
  if (png.empty()) return true;
  if (png.size() > kMaxIconBytes || !ChunksFit(png)) return false;
  // The simplified libpng API keeps its longjmp error handling inside libpng.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    png_image_free(&image);
    return false;
  }
  if (image.width < 1 || image.height < 1 || image.width > kMaxIconPixels ||
      image.height > kMaxIconPixels) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[PNG_IMAGE_SIZE(image)]);
  const bool ok = png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace zuvi::sourceapp
