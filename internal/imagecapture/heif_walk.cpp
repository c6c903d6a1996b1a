#include <algorithm>
#include <array>

#include "internal/imagecapture/formats.h"
#include "internal/imagecapture/walks.h"

namespace zuvi::imagecapture::internal {

namespace {

struct Box {
  std::array<uint8_t, 4> type;
  int64_t size;     // header and payload
  int64_t payload;  // bytes after the header
  bool Is(std::string_view tag) const { return HasTag(type, tag); }
};

// Reads a box header inside an enclosing span of `span` bytes, the box itself included. A 32-bit
// size of 1 announces a 64-bit size; 0 means the box runs to the end of the span.
bool TakeBox(ContainerCursor& c, int64_t span, Box* out) {
  std::array<uint8_t, 8> h;
  if (span < 8 || !c.Take(h)) return false;
  std::copy_n(h.begin() + 4, 4, out->type.begin());
  uint64_t size = LoadBE32(h);
  int64_t header = 8;
  if (size == 1) {
    std::array<uint8_t, 8> large;
    if (span < 16 || !c.Take(large)) return false;
    size = LoadBE64(large);
    header = 16;
  } else if (size == 0) {
    size = static_cast<uint64_t>(span);
  }
  if (size < static_cast<uint64_t>(header) || size > static_cast<uint64_t>(span)) return false;
  out->size = static_cast<int64_t>(size);
  out->payload = out->size - header;
  return true;
}

// The brands of the "ftyp" payload (major brand, minor version, compatible brands) must name the
// requested type and never AVIF, which shares the container but is not a type we take.
bool CheckBrands(ContainerCursor& c, const Box& ftyp, std::string_view canonical) {
  if (ftyp.payload < 8 || ftyp.payload % 4 != 0) return false;
  BrandSet brands;
  std::array<uint8_t, 4> brand;
  if (!c.Take(brand)) return false;
  brands.Add(brand);
  if (!c.Skip(4)) return false;  // minor version
  for (int64_t left = ftyp.payload - 8; left > 0; left -= 4) {
    if (!c.Take(brand)) return false;
    brands.Add(brand);
  }
  return !brands.avif() && brands.Classify() == canonical;
}

// The payload of "meta": version and flags, then child boxes that fill it exactly.
bool WalkMeta(ContainerCursor& c, const Box& meta, bool* image_data) {
  if (meta.payload < 4 || !c.Skip(4)) return false;
  for (int64_t left = meta.payload - 4; left > 0;) {
    Box child;
    if (!TakeBox(c, left, &child) || !c.Skip(child.payload)) return false;
    if (child.Is("idat") && child.payload > 0) *image_data = true;
    left -= child.size;
  }
  return true;
}

}  // namespace

bool WalkHEIF(ContainerCursor& c, std::string_view canonical) {
  Box ftyp;
  if (!TakeBox(c, c.remaining(), &ftyp) || !ftyp.Is("ftyp") || !CheckBrands(c, ftyp, canonical)) {
    return false;
  }
  bool meta_seen = false;
  bool image_data = false;
  while (c.remaining() > 0) {
    Box box;
    if (!TakeBox(c, c.remaining(), &box)) return false;
    if (box.Is("meta")) {
      if (meta_seen || !WalkMeta(c, box, &image_data)) return false;
      meta_seen = true;
      continue;
    }
    if (!c.Skip(box.payload)) return false;
    if (box.Is("mdat") && box.payload > 0) image_data = true;
  }
  return meta_seen && image_data;
}

}  // namespace zuvi::imagecapture::internal
