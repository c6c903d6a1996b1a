#include "app/desktop/internal/desktopui/live/images/live_image_formats.h"

#include <algorithm>

#include "internal/imagecapture/imagecapture.h"

namespace zuvi::desktopui::images {
namespace {

bool IsOneOf(std::string_view mime, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), mime) != types.end();
}

}  // namespace

bool AnimatedWebPHeader(std::span<const uint8_t> header) {
  return header.size() >= 21 &&
         std::string_view(reinterpret_cast<const char*>(header.data()) + 12, 4) == "VP8X" &&
         (header[20] & 0x02) != 0;
}

Format FormatFor(std::string_view mime, bool sniff, std::span<const uint8_t> header) {
  if (IsOneOf(mime, {"image/bmp", "image/gif", "image/png"})) return {FormatKind::kInMemory};
  if (IsOneOf(mime, {"image/jpeg", "image/tiff"})) {
    return sniff ? Format{FormatKind::kInMemory} : Format{FormatKind::kStaged, nullptr};
  }
  if (mime == "image/webp") {
    if (AnimatedWebPHeader(header)) return {FormatKind::kStaged, &imagepreview::WebPCodec()};
    return sniff ? Format{FormatKind::kInMemory}
                 : Format{FormatKind::kStaged, &imagepreview::WebPCodec()};
  }
  if (IsOneOf(mime, {"image/heic", "image/heif"})) {
    return {FormatKind::kStaged, &imagepreview::HEIFCodec()};
  }
  return {};
}

int ImagePreviewPart(std::span<const std::string> part_mimes) {
  for (size_t i = 0; i < part_mimes.size(); ++i) {
    if (part_mimes[i] == "image/png") return static_cast<int>(i);
  }
  for (size_t i = 0; i < part_mimes.size(); ++i) {
    if (FormatFor(part_mimes[i], false, {}).kind != FormatKind::kNone) return static_cast<int>(i);
  }
  return -1;
}

const imagepreview::Codec* MemoryCodecFor(std::string_view mime) {
  if (mime == "image/bmp") return &BMPCodec();
  if (IsOneOf(mime, {"image/png", "image/gif", "image/jpeg", "image/tiff", "image/webp"})) {
    return imagepreview::CodecFor(mime);
  }
  return nullptr;
}

std::string_view PictureTypeOf(std::span<const uint8_t> head, int64_t size) {
  const std::string_view known = imagecapture::HeaderMIME(head, size);
  if (!known.empty()) return known;
  if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') return "image/bmp";
  return {};
}

}  // namespace zuvi::desktopui::images
