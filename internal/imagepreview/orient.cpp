// EXIF orientation: reading the tag from a JPEG APP1 segment and turning the picture upright.
#include <cstring>

#include "internal/imagepreview/codec_internal.h"

namespace zuvi::imagepreview::internal {

base::Result<Image> NewImage(int64_t width, int64_t height) {
  if (!WithinLimits(width, height)) return base::Err(kErrDecodedTooLarge);
  Image img;
  img.width = static_cast<int>(width);
  img.height = static_cast<int>(height);
  img.rgba.assign(size_t(width) * size_t(height) * 4, 0);
  return img;
}

int ExifOrientation(std::span<const uint8_t> app1) {
  static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  if (app1.size() < sizeof kExif + 8 || std::memcmp(app1.data(), kExif, sizeof kExif) != 0) {
    return 1;
  }
  const std::span<const uint8_t> tiff = app1.subspan(sizeof kExif);
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8
                  : uint32_t(tiff[at]) << 8 | uint32_t(tiff[at + 1]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const uint64_t ifd = u32(4);
  if (ifd + 2 > tiff.size()) return 1;
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = ifd + 2 + uint64_t{i} * 12;
    if (entry + 12 > tiff.size()) return 1;
    if (u16(entry) != 0x0112) continue;
    // SHORT, one value, stored in the first two bytes of the value field.
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
    const uint32_t o = u16(entry + 8);
    return o >= 1 && o <= 8 ? static_cast<int>(o) : 1;
  }
  return 1;
}

Image Orient(Image src, int orientation) {
  if (orientation < 2 || orientation > 8) return src;
  const int w = src.width, h = src.height;
  const bool swap = orientation >= 5;
  Image dst;
  dst.width = swap ? h : w;
  dst.height = swap ? w : h;
  dst.rgba.resize(src.rgba.size());
  for (int y = 0; y < dst.height; ++y) {
    for (int x = 0; x < dst.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;  // mirrored left to right
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;  // upside down
        case 4:
          sy = h - 1 - y;
          break;  // mirrored top to bottom
        case 5:
          sx = y;
          sy = x;
          break;  // transposed
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;  // needs a quarter turn clockwise
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;  // transversed
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;  // needs a quarter turn anticlockwise
      }
      std::memcpy(dst.Pixel(x, y), src.Pixel(sx, sy), 4);
    }
  }
  return dst;
}

}  // namespace zuvi::imagepreview::internal
