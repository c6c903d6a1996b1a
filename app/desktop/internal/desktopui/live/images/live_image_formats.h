// Which way a picture of a content type is read: decoded in memory, decoded from a temporary
// file (with the decoder the type needs), or not previewed at all; which part of an item to
// preview; and the codecs in memory, BMP included.
//
// Thread safety: pure functions over immutable tables; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/imagepreview/imagepreview.h"

namespace zuvi::desktopui::images {

enum class FormatKind : int {
  kNone = 0,      // no preview
  kInMemory = 1,  // ReadPreviewImage
  kStaged = 2,    // ReadStagedImagePreview
};

struct Format {
  FormatKind kind = FormatKind::kNone;
  // For kStaged: the header reader and decoder to decode the file with, or null for the
  // JPEG/TIFF file decoder (imagepreview::Decode).
  const imagepreview::Codec* staged_codec = nullptr;
};

// Sniffing is on for single-file items (the type was recognised from the first bytes) and off
// for image items (the part names its type). header: the first bytes, when read.
Format FormatFor(std::string_view mime, bool sniff, std::span<const uint8_t> header);

// A WebP header of at least 21 bytes whose first chunk is "VP8X" with the animation flag set.
bool AnimatedWebPHeader(std::span<const uint8_t> header);

// The index of the part to preview among parts' MIME types: the first PNG, else the first part
// of any previewable type, else -1.
int ImagePreviewPart(std::span<const std::string> part_mimes);

// BMP through stb_image (imagepreview reads no BMP); it refuses images beyond
// imagepreview::WithinLimits before decoding pixels.
const imagepreview::Codec& BMPCodec();

// The in-memory codec of a canonical type ("image/png", "image/gif", "image/jpeg", "image/tiff",
// "image/webp", "image/bmp"), or null.
const imagepreview::Codec* MemoryCodecFor(std::string_view mime);

// The type of a picture whose type nobody gave: the image signature of its first bytes
// (imagecapture::HeaderMIME) or a BMP file header; empty when neither.
std::string_view PictureTypeOf(std::span<const uint8_t> head, int64_t size);

}  // namespace zuvi::desktopui::images
