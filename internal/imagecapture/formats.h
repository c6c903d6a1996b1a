// Shared by the package's sources: the canonical type names, their size limits and the byte-order
// readers the sniffing and the walks use. Not part of the public interface.
//
// Thread safety: constants and pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zuvi::imagecapture::internal {

inline constexpr std::string_view kPNG = "image/png";
inline constexpr std::string_view kJPEG = "image/jpeg";
inline constexpr std::string_view kTIFF = "image/tiff";
inline constexpr std::string_view kGIF = "image/gif";
inline constexpr std::string_view kWebP = "image/webp";
inline constexpr std::string_view kHEIC = "image/heic";
inline constexpr std::string_view kHEIF = "image/heif";

// PNG is capped lower than the others: it is also what the platform bitmap is converted to.
inline constexpr int64_t kPNGLimit = int64_t{64} << 20;
inline constexpr int64_t kOtherLimit = int64_t{128} << 20;

// The size limit of a canonical type; 0 for anything else.
constexpr int64_t SizeLimit(std::string_view canonical) {
  if (canonical == kPNG) return kPNGLimit;
  if (canonical == kJPEG || canonical == kTIFF || canonical == kGIF || canonical == kWebP ||
      canonical == kHEIC || canonical == kHEIF) {
    return kOtherLimit;
  }
  return 0;
}

// Byte-order reads at the start of b. REQUIRES: b holds enough bytes.
inline uint16_t LoadLE16(std::span<const uint8_t> b) {
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint16_t LoadBE16(std::span<const uint8_t> b) {
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t LoadLE24(std::span<const uint8_t> b) {
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16);
}
inline uint32_t LoadLE32(std::span<const uint8_t> b) {
  return LoadLE24(b) | (uint32_t{b[3]} << 24);
}
inline uint32_t LoadBE32(std::span<const uint8_t> b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
inline uint64_t LoadLE64(std::span<const uint8_t> b) {
  return uint64_t{LoadLE32(b)} | (uint64_t{LoadLE32(b.subspan(4))} << 32);
}
inline uint64_t LoadBE64(std::span<const uint8_t> b) {
  return (uint64_t{LoadBE32(b)} << 32) | uint64_t{LoadBE32(b.subspan(4))};
}

// True when b starts with the bytes of tag.
inline bool HasTag(std::span<const uint8_t> b, std::string_view tag) {
  if (b.size() < tag.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (b[i] != static_cast<uint8_t>(tag[i])) return false;
  }
  return true;
}

// The HEIF-family classification of a brand list: "heic", "heix", "hevc" or "hevx" make HEIC,
// else "mif1" or "msf1" make HEIF. Fed one 4-byte brand at a time so that long brand lists are
// never held.
class BrandSet {
 public:
  void Add(std::span<const uint8_t> brand) {
    if (HasTag(brand, "heic") || HasTag(brand, "heix") || HasTag(brand, "hevc") ||
        HasTag(brand, "hevx")) {
      heic_ = true;
    } else if (HasTag(brand, "mif1") || HasTag(brand, "msf1")) {
      heif_ = true;
    } else if (HasTag(brand, "avif") || HasTag(brand, "avis")) {
      avif_ = true;
    }
  }
  bool avif() const { return avif_; }
  // kHEIC, kHEIF or empty.
  std::string_view Classify() const {
    if (heic_) return kHEIC;
    if (heif_) return kHEIF;
    return {};
  }

 private:
  bool heic_ = false;
  bool heif_ = false;
  bool avif_ = false;
};

}  // namespace zuvi::imagecapture::internal
