#include <algorithm>
#include <array>

#include "internal/imagecapture/formats.h"
#include "internal/imagecapture/walks.h"

namespace zuvi::imagecapture::internal {

namespace {

constexpr uint8_t kAnimationFlag = 0x02;

struct ChunkHeader {
  std::array<uint8_t, 4> fourcc;
  uint32_t size;  // payload bytes, without the padding byte
  int64_t Padded() const { return int64_t{size} + (size & 1); }
  bool Is(std::string_view tag) const { return HasTag(fourcc, tag); }
  bool IsBitstream() const { return Is("VP8 ") || Is("VP8L"); }
};

// Reads a chunk header whose padded payload must fit in the `left` bytes that follow it.
bool TakeChunkHeader(ContainerCursor& c, int64_t left, ChunkHeader* out) {
  std::array<uint8_t, 8> h;
  if (left < 8 || !c.Take(h)) return false;
  std::copy_n(h.begin(), 4, out->fourcc.begin());
  out->size = LoadLE32(std::span(h).subspan(4));
  return out->Padded() <= left - 8;
}

// The extended header: flags, three reserved bytes, then canvas width and height minus one.
bool TakeVP8X(ContainerCursor& c, bool* animated) {
  std::array<uint8_t, 10> p;
  if (!c.Take(p)) return false;
  *animated = (p[0] & kAnimationFlag) != 0;
  uint64_t width = uint64_t{LoadLE24(std::span(p).subspan(4))} + 1;
  uint64_t height = uint64_t{LoadLE24(std::span(p).subspan(7))} + 1;
  return width * height < (uint64_t{1} << 32);
}

// One animation frame: a 16-byte frame header, then sub-chunks that fill the payload exactly, at
// least one of them a non-empty bitstream.
bool WalkFrame(ContainerCursor& c, const ChunkHeader& frame) {
  if (!c.Skip(16)) return false;
  int64_t left = int64_t{frame.size} - 16;
  bool bitstream = false;
  while (left > 0) {
    ChunkHeader sub;
    if (!TakeChunkHeader(c, left, &sub) || !c.Skip(sub.Padded())) return false;
    if (sub.IsBitstream() && sub.size != 0) bitstream = true;
    left -= 8 + sub.Padded();
  }
  return bitstream && c.Skip(frame.size & 1);
}

}  // namespace

bool WalkWebP(ContainerCursor& c) {
  std::array<uint8_t, 12> h;
  if (!c.Take(h)) return false;
  std::span<const uint8_t> header(h);
  // Take succeeded, so the declared size is what remained plus these 12 bytes.
  int64_t declared = c.remaining() + 12;
  if (!HasTag(header, "RIFF") || !HasTag(header.subspan(8), "WEBP") ||
      int64_t{LoadLE32(header.subspan(4))} != declared - 8) {
    return false;
  }

  bool first = true;
  bool animated = false;
  bool image_data = false;
  bool anim_seen = false;
  bool frame_seen = false;
  while (c.remaining() > 0) {
    ChunkHeader chunk;
    if (!TakeChunkHeader(c, c.remaining(), &chunk)) return false;
    if (first && !chunk.IsBitstream() && !chunk.Is("VP8X")) return false;
    if (chunk.Is("VP8X")) {
      if (!first || chunk.size != 10 || !TakeVP8X(c, &animated)) return false;
    } else if (chunk.Is("ANIM")) {
      if (!animated || anim_seen || chunk.size != 6 || !c.Skip(6)) return false;
      anim_seen = true;
    } else if (chunk.Is("ANMF")) {
      if (!anim_seen || chunk.size < 24 || !WalkFrame(c, chunk)) return false;
      frame_seen = true;
    } else if (chunk.IsBitstream()) {
      if (chunk.size == 0 || !c.Skip(chunk.Padded())) return false;
      image_data = true;
    } else if (!c.Skip(chunk.Padded())) {
      return false;
    }
    first = false;
  }
  return animated ? anim_seen && frame_seen : image_data;
}

}  // namespace zuvi::imagecapture::internal
