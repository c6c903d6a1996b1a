#include <algorithm>
#include <array>

#include "internal/imagecapture/formats.h"
#include "internal/imagecapture/imagecapture.h"
#include "internal/imagecapture/walks.h"

namespace zuvi::imagecapture {

namespace {

using internal::HasTag;
using internal::LoadBE32;

bool SniffPNG(std::span<const uint8_t> h) {
  static constexpr std::array<uint8_t, 12> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A,
                                                      0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D};
  return h.size() >= 24 && std::equal(kSignature.begin(), kSignature.end(), h.begin()) &&
         HasTag(h.subspan(12), "IHDR") && LoadBE32(h.subspan(16)) != 0 &&
         LoadBE32(h.subspan(20)) != 0;
}

bool SniffJPEG(std::span<const uint8_t> h) {
  return h.size() >= 4 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF && h[3] != 0;
}

bool SniffTIFF(std::span<const uint8_t> h, int64_t size) {
  if (h.size() < 8) return false;
  bool little = HasTag(h, "II");
  if (!little && !HasTag(h, "MM")) return false;
  auto u16 = [&](size_t at) {
    return little ? internal::LoadLE16(h.subspan(at)) : internal::LoadBE16(h.subspan(at));
  };
  uint16_t version = u16(2);
  if (version == 42) {
    int64_t offset = little ? internal::LoadLE32(h.subspan(4)) : LoadBE32(h.subspan(4));
    return offset >= 8 && offset + 2 <= size;
  }
  if (version == 43) {
    if (h.size() < 16 || size < 24) return false;
    if (u16(4) != 8 || u16(6) != 0) return false;
    uint64_t offset = little ? internal::LoadLE64(h.subspan(8)) : internal::LoadBE64(h.subspan(8));
    return offset >= 16 && offset <= static_cast<uint64_t>(size - 8);
  }
  return false;
}

bool SniffGIF(std::span<const uint8_t> h) {
  return h.size() >= 10 && (HasTag(h, "GIF87a") || HasTag(h, "GIF89a")) &&
         internal::LoadLE16(h.subspan(6)) != 0 && internal::LoadLE16(h.subspan(8)) != 0;
}

bool SniffWebP(std::span<const uint8_t> h, int64_t size) {
  if (h.size() < 20 || !HasTag(h, "RIFF") || !HasTag(h.subspan(8), "WEBP")) return false;
  if (int64_t{internal::LoadLE32(h.subspan(4))} + 8 != size) return false;
  std::span<const uint8_t> chunk = h.subspan(12);
  return HasTag(chunk, "VP8 ") || HasTag(chunk, "VP8L") || HasTag(chunk, "VP8X");
}

std::string_view SniffHEIFFamily(std::span<const uint8_t> h, int64_t size) {
  if (h.size() < 16 || !HasTag(h.subspan(4), "ftyp")) return {};
  int64_t n = LoadBE32(h);
  if (n < 16 || n > size || n > static_cast<int64_t>(h.size()) || (n - 16) % 4 != 0) return {};
  std::span<const uint8_t> major = h.subspan(8, 4);
  // AVIF shares the container; only its major brand is decisive at this stage.
  if (HasTag(major, "avif") || HasTag(major, "avis")) return {};
  internal::BrandSet brands;
  brands.Add(major);
  for (int64_t at = 16; at < n; at += 4) brands.Add(h.subspan(static_cast<size_t>(at), 4));
  return brands.Classify();
}

}  // namespace

std::string_view HeaderMIME(std::span<const uint8_t> head, int64_t size) {
  if (SniffPNG(head)) return internal::kPNG;
  if (SniffJPEG(head)) return internal::kJPEG;
  if (SniffTIFF(head, size)) return internal::kTIFF;
  if (SniffGIF(head)) return internal::kGIF;
  if (SniffWebP(head, size)) return internal::kWebP;
  return SniffHEIFFamily(head, size);
}

namespace internal {

// Steps shared by Validate and ValidateComplete, before any byte is read: the type must be
// supported and the declared size within its limit and positive.
Code CheckDeclared(std::string_view canonical, int64_t size) {
  if (canonical.empty()) return Codes::kUnsupported;
  if (size > SizeLimit(canonical)) return Codes::kLimitExceeded;
  if (size <= 0) return Codes::kInvalidArgument;
  return {};
}

}  // namespace internal

Code Validate(std::string_view mime, base::Reader& r, int64_t size) {
  std::string_view canonical = CanonicalMIME(mime);
  if (Code c = internal::CheckDeclared(canonical, size); !c.empty()) return c;
  std::array<uint8_t, 4096> buf;
  std::span<uint8_t> head =
      std::span(buf).first(static_cast<size_t>(std::min<int64_t>(size, buf.size())));
  if (!base::ReadFull(r, head)) return Codes::kInvalidArgument;
  return HeaderMIME(head, size) == canonical ? Code() : Codes::kInvalidArgument;
}

}  // namespace zuvi::imagecapture
