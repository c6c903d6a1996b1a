// Test helpers: small image files assembled byte by byte, and readers that deliver them in pieces,
// fail, or count what was read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "base/io.h"
#include "internal/imagecapture/imagecapture.h"

namespace zuvi::imagecapture {
// Lets test failures print codes as text.
inline void PrintTo(Code c, std::ostream* os) { *os << '"' << c.value() << '"'; }
}  // namespace zuvi::imagecapture

namespace zuvi::imagecapture::testing {

// Bytes appended in the orders the formats use.
class Bytes {
 public:
  Bytes() = default;
  Bytes(std::initializer_list<uint8_t> b) { U8(b); }

  Bytes& Tag(std::string_view s) {
    data_.append(s);
    return *this;
  }
  Bytes& U8(std::initializer_list<uint8_t> b) {
    for (uint8_t v : b) data_.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& Fill(size_t n, uint8_t v = 0) {
    data_.append(n, static_cast<char>(v));
    return *this;
  }
  Bytes& LE16(uint16_t v) { return U8({uint8_t(v), uint8_t(v >> 8)}); }
  Bytes& LE24(uint32_t v) { return U8({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); }
  Bytes& LE32(uint32_t v) { return LE16(uint16_t(v)).LE16(uint16_t(v >> 16)); }
  Bytes& BE16(uint16_t v) { return U8({uint8_t(v >> 8), uint8_t(v)}); }
  Bytes& BE32(uint32_t v) { return BE16(uint16_t(v >> 16)).BE16(uint16_t(v)); }
  Bytes& BE64(uint64_t v) { return BE32(uint32_t(v >> 32)).BE32(uint32_t(v)); }
  Bytes& LE64(uint64_t v) { return LE32(uint32_t(v)).LE32(uint32_t(v >> 32)); }
  Bytes& Add(const Bytes& b) {
    data_.append(b.data_);
    return *this;
  }

  const std::string& str() const { return data_; }
  size_t size() const { return data_.size(); }
  int64_t ssize() const { return static_cast<int64_t>(data_.size()); }
  std::span<const uint8_t> span() const { return base::AsBytes(data_); }

 private:
  std::string data_;
};

// ---- GIF ----

// A sub-block sequence holding `payload` bytes in blocks of at most 255, then the terminator.
inline Bytes GIFSubBlocks(size_t payload) {
  Bytes b;
  while (payload > 0) {
    size_t n = std::min<size_t>(payload, 255);
    b.U8({uint8_t(n)}).Fill(n, 0x11);
    payload -= n;
  }
  return b.U8({0});
}

inline Bytes GIFHeader(std::string_view version = "89a", uint16_t w = 1, uint16_t h = 1) {
  // Global colour table of 2 entries (packed 0x80).
  return Bytes().Tag("GIF").Tag(version).LE16(w).LE16(h).U8({0x80, 0, 0}).Fill(6);
}

inline Bytes GIFImage(uint16_t w = 1, uint16_t h = 1, uint8_t packed = 0, uint8_t lzw = 2,
                      size_t data = 2) {
  Bytes b;
  b.U8({0x2C}).LE16(0).LE16(0).LE16(w).LE16(h).U8({packed});
  if (packed & 0x80) b.Fill(size_t{3} << ((packed & 7) + 1));
  return b.U8({lzw}).Add(GIFSubBlocks(data));
}

inline Bytes GIFControlExtension() { return Bytes{0x21, 0xF9, 0x04, 0, 0, 0, 0, 0}; }

inline Bytes GIFFile() { return GIFHeader().Add(GIFControlExtension()).Add(GIFImage()).U8({0x3B}); }

// ---- WebP ----

inline Bytes Chunk(std::string_view fourcc, const Bytes& payload) {
  Bytes b;
  b.Tag(fourcc).LE32(uint32_t(payload.size())).Add(payload);
  if (payload.size() & 1) b.U8({0});
  return b;
}

// A RIFF file whose size field is right for the chunks given.
inline Bytes RIFFWebP(const Bytes& chunks) {
  return Bytes().Tag("RIFF").LE32(uint32_t(chunks.size() + 4)).Tag("WEBP").Add(chunks);
}

inline Bytes VP8X(uint8_t flags, uint32_t w_minus1 = 0, uint32_t h_minus1 = 0) {
  return Chunk("VP8X", Bytes{flags, 0, 0, 0}.LE24(w_minus1).LE24(h_minus1));
}

// An odd-sized lossless bitstream, so that padding is exercised.
inline Bytes VP8L() { return Chunk("VP8L", Bytes{0x2F, 0, 0, 0, 0}); }

inline Bytes ANIM() { return Chunk("ANIM", Bytes().Fill(6)); }

inline Bytes ANMF(const Bytes& sub_chunks) {
  return Chunk("ANMF", Bytes().Fill(16).Add(sub_chunks));
}

inline Bytes AnimatedWebP() {
  return RIFFWebP(Bytes().Add(VP8X(0x02)).Add(ANIM()).Add(ANMF(VP8L())).Add(ANMF(VP8L())));
}

// ---- HEIF ----

inline Bytes Box(std::string_view type, const Bytes& payload) {
  return Bytes().BE32(uint32_t(8 + payload.size())).Tag(type).Add(payload);
}

inline Bytes Ftyp(std::string_view major, std::initializer_list<std::string_view> compatible) {
  Bytes p;
  p.Tag(major).BE32(0);
  for (std::string_view b : compatible) p.Tag(b);
  return Box("ftyp", p);
}

// A full box: version and flags, then children.
inline Bytes Meta(const Bytes& children) { return Box("meta", Bytes().BE32(0).Add(children)); }

inline Bytes Handler() { return Box("hdlr", Bytes().BE32(0).BE32(0).Tag("pict").Fill(12)); }

// The image data is last, so no strict prefix of the file is itself a complete file.
inline Bytes HEICFile() {
  return Ftyp("heic", {"mif1", "heic"}).Add(Meta(Handler())).Add(Box("mdat", Bytes().Fill(9, 7)));
}

// ---- Readers ----

// Delivers data at most `chunk` bytes per read, then optionally fails instead of ending; counts
// every byte handed out.
class PieceReader final : public base::Reader {
 public:
  PieceReader(std::span<const uint8_t> data, size_t chunk, bool fail_at_end = false)
      : data_(data), chunk_(chunk), fail_at_end_(fail_at_end) {}
  explicit PieceReader(const Bytes& b, size_t chunk = 4096, bool fail_at_end = false)
      : PieceReader(b.span(), chunk, fail_at_end) {}
  // The reader views the bytes; a temporary would be gone before the first read.
  explicit PieceReader(Bytes&&, size_t = 4096, bool = false) = delete;

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return 0;
    if (pos_ == data_.size()) {
      if (fail_at_end_) return base::Err("device error");
      return base::Err(base::kErrEOF);
    }
    size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t consumed() const { return pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t chunk_;
  bool fail_at_end_;
  size_t pos_ = 0;
};

}  // namespace zuvi::imagecapture::testing
