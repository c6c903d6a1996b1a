#include <array>

#include "internal/imagecapture/formats.h"
#include "internal/imagecapture/walks.h"

namespace zuvi::imagecapture::internal {

namespace {

constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kTrailer = 0x3B;

// A colour table follows when bit 7 of the packed byte is set.
bool SkipColourTable(ContainerCursor& c, uint8_t packed) {
  if ((packed & 0x80) == 0) return true;
  return c.Skip(int64_t{3} << ((packed & 7) + 1));
}

// Skips a run of sub-blocks up to its terminating empty block; counts the non-empty ones.
bool SkipSubBlocks(ContainerCursor& c, int* non_empty) {
  for (;;) {
    uint8_t length;
    if (!c.Take(std::span(&length, 1))) return false;
    if (length == 0) return true;
    if (!c.Skip(length)) return false;
    if (non_empty) ++*non_empty;
  }
}

bool WalkImage(ContainerCursor& c) {
  std::array<uint8_t, 9> d;
  if (!c.Take(d)) return false;
  if (LoadLE16(std::span(d).subspan(4)) == 0 || LoadLE16(std::span(d).subspan(6)) == 0) {
    return false;
  }
  if (!SkipColourTable(c, d[8])) return false;
  uint8_t lzw_minimum;
  if (!c.Take(std::span(&lzw_minimum, 1)) || lzw_minimum < 2 || lzw_minimum > 8) return false;
  int data_blocks = 0;
  return SkipSubBlocks(c, &data_blocks) && data_blocks > 0;
}

}  // namespace

bool WalkGIF(ContainerCursor& c) {
  std::array<uint8_t, 13> h;
  if (!c.Take(h)) return false;
  std::span<const uint8_t> header(h);
  if (!HasTag(header, "GIF8") ||
      !(HasTag(header.subspan(4), "7a") || HasTag(header.subspan(4), "9a"))) {
    return false;
  }
  if (LoadLE16(header.subspan(6)) == 0 || LoadLE16(header.subspan(8)) == 0) return false;
  if (!SkipColourTable(c, h[10])) return false;

  bool image_seen = false;
  while (c.remaining() > 0) {
    uint8_t introducer;
    if (!c.Take(std::span(&introducer, 1))) return false;
    switch (introducer) {
      case kExtension: {
        uint8_t label;
        if (!c.Take(std::span(&label, 1)) || !SkipSubBlocks(c, nullptr)) return false;
        break;
      }
      case kImage:
        if (!WalkImage(c)) return false;
        image_seen = true;
        break;
      case kTrailer:
        return image_seen && c.remaining() == 0;
      default:
        return false;
    }
  }
  return false;  // the declared bytes ended before the trailer
}

}  // namespace zuvi::imagecapture::internal
