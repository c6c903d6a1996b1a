#include "engine/content/content_image.h"

#include <array>
#include <filesystem>

#include "base/fs.h"
#include "engine/content/content_hash.h"
#include "engine/content/content_io.h"
#include "engine/core/error.h"
#include "internal/imagecapture/imagecapture.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kTIFF = "image/tiff";
constexpr std::string_view kJPEG = "image/jpeg";

bool IsContainerFormat(std::string_view mime) {
  return mime == "image/gif" || mime == "image/webp" || mime == "image/heic" ||
         mime == "image/heif";
}

// Start-of-frame markers: every SOFn except DHT (C4), JPG (C8) and DAC (CC).
bool IsStartOfFrame(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool ReadByte(base::Reader& r, uint8_t& out) {
  return base::ReadFull(r, std::span(&out, 1)).has_value();
}

bool ReadU16(base::Reader& r, uint16_t& out) {
  std::array<uint8_t, 2> b;
  if (!base::ReadFull(r, b)) return false;
  out = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

bool Skip(base::Reader& r, size_t n) {
  std::array<uint8_t, 512> buf;
  while (n > 0) {
    const size_t step = std::min(n, buf.size());
    if (!base::ReadFull(r, std::span(buf).first(step))) return false;
    n -= step;
  }
  return true;
}

// The frame header after its length: precision, height, width, then three bytes per component
// (identifier, sampling factors, quantisation table).
bool ValidFrameHeader(base::Reader& r, uint16_t length) {
  std::array<uint8_t, 6> head;
  if (length < 8 || !base::ReadFull(r, head)) return false;
  const uint8_t precision = head[0];
  const uint16_t width = static_cast<uint16_t>((head[3] << 8) | head[4]);
  const uint8_t components = head[5];
  if (precision < 2 || precision > 16 || width == 0) return false;
  if (components < 1 || components > 4 || length != 8 + 3 * components) return false;
  for (uint8_t i = 0; i < components; ++i) {
    std::array<uint8_t, 3> comp;
    if (!base::ReadFull(r, comp)) return false;
    const int h = comp[1] >> 4;
    const int v = comp[1] & 0x0F;
    if (h < 1 || h > 4 || v < 1 || v > 4 || comp[2] > 3) return false;
  }
  return true;
}

}  // namespace

bool ValidJPEGHeader(base::Reader& r) {
  std::array<uint8_t, 2> soi;
  if (!base::ReadFull(r, soi) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  for (;;) {
    uint8_t b = 0;
    if (!ReadByte(r, b) || b != 0xFF) return false;
    uint8_t marker = 0xFF;
    while (marker == 0xFF) {  // fill bytes
      if (!ReadByte(r, marker)) return false;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment body
    if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;
    uint16_t length = 0;
    if (!ReadU16(r, length) || length < 2) return false;
    if (IsStartOfFrame(marker)) return ValidFrameHeader(r, length);
    if (!Skip(r, length - 2)) return false;
  }
}

bool ValidTIFFHeader(base::Reader& r, int64_t size) {
  // The classic header is 8 bytes and BigTIFF's 16; the header sniffer applies the offset rules.
  std::array<uint8_t, 16> head;
  const size_t want = static_cast<size_t>(std::clamp<int64_t>(size, 0, head.size()));
  if (want < 8) return false;
  if (!base::ReadFull(r, std::span(head).first(want))) return false;
  return imagecapture::HeaderMIME(std::span(head).first(want), size) == kTIFF;
}

base::Status ValidateOriginalImage(const base::Context& ctx, base::Reader& r, std::string_view mime,
                                   int64_t size) {
  CtxReader cr(ctx, r);
  const auto rejected = [&](std::string_view code, std::string_view message) -> base::Status {
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    return Fail(code, message);
  };
  if (IsContainerFormat(mime)) {
    imagecapture::Code code = imagecapture::ValidateComplete(mime, cr, size);
    if (code.empty()) return {};
    return rejected(code.value(), "invalid original image container");
  }
  bool ok = false;
  if (mime == kJPEG) {
    ok = ValidJPEGHeader(cr);
  } else if (mime == kTIFF) {
    ok = ValidTIFFHeader(cr, size);
  }
  if (ok) return {};
  return rejected(codes::kInvalidArgument, "invalid original image");
}

base::Result<std::string> CopyOriginalImage(const base::Context& ctx, const std::string& dest,
                                            std::string_view mime, int64_t size, base::Reader& r) {
  ContentSha256 h;
  HashingReader hashing(r, h);
  ZUVI_RETURN_IF_ERROR(CopyIn(ctx, dest, hashing, size));
  auto staged = base::File::Open(dest, base::OpenMode::kRead);
  if (!staged) return Fail(codes::kUnavailable, "cannot validate the stored image");
  base::Status valid = ValidateOriginalImage(ctx, *staged, mime, size);
  (void)staged->Close();
  ZUVI_RETURN_IF_ERROR(valid);
  return h.FinalHex();
}

base::Result<PartRec> ImportOriginalImage(ContentStore& store, const base::Context& ctx,
                                          ContentObj& c, std::string_view part_id,
                                          std::string_view mime, int64_t size, base::Reader& r) {
  ZUVI_RETURN_IF_ERROR(store.EnsureContentDir(c));
  const std::string dest = (std::filesystem::path(c.dir) / part_id).string();
  ZUVI_ASSIGN_OR_RETURN(std::string digest, CopyOriginalImage(ctx, dest, mime, size, r));
  PartRec p;
  p.desc.id = std::string(part_id);
  p.desc.kind = std::string(part_kinds::kRepresentation);
  p.desc.mime = std::string(mime);
  p.desc.size = size;
  p.path = dest;
  p.sha256 = std::move(digest);
  return p;
}

}  // namespace zuvi::engine
