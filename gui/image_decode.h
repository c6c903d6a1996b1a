// Decoding bitmaps (PNG, JPEG, GIF with every frame, WebP still and animated, HEIF, TIFF) into
// images the views draw, scaled down to the size they are shown at. Decoding is synchronous and
// may be slow: the UI thread never calls it, gui/image_loader.h runs it on its workers.
//
// Input is untrusted: bad or truncated data gives kErrBadImage with the format in the message,
// a format none of the codecs reads kErrUnsupportedImage, and a picture over the limits
// kErrImageTooLarge; no input makes a decoder allocate more than the limits allow.
//
// Thread safety: every function may be called from any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "gui/image.h"
#include "gui/style.h"

namespace zuvi::gui {

inline const base::ErrorKind kErrUnsupportedImage{"gui: unsupported image"};
inline const base::ErrorKind kErrImageTooLarge{"gui: image too large"};

enum class ImageFormat : uint8_t { kUnknown, kPng, kJpeg, kGif, kWebp, kHeif, kTiff };

// "PNG", "JPEG", ... ("unknown").
std::string_view ImageFormatName(ImageFormat format);
// The format the leading bytes announce (the first 16 are enough).
ImageFormat SniffImageFormat(std::span<const uint8_t> head);

struct DecodeOptions {
  // The box the picture is shown in, in device pixels, and how it is fitted: the picture is scaled
  // down (never up) to what the box needs. 0 on both: the picture's own size.
  int box_width = 0;
  int box_height = 0;
  ImageFit fit = ImageFit::kContain;
  // Limits against hostile input. Pixels of one decoded canvas before scaling (a bigger picture
  // fails with kErrImageTooLarge); bytes and frames of the decoded result (an animation over
  // either keeps only its first frame).
  int64_t max_pixels = int64_t(64) << 20;
  int64_t max_bytes = int64_t(256) << 20;
  int max_frames = 1000;
};

// The raster size a width x height picture is decoded to for the options' box: scaled uniformly
// (or per axis for kFill) so that it is no bigger than the box needs, never enlarged, at least 1.
struct RasterSize {
  int w = 0;
  int h = 0;
  friend bool operator==(const RasterSize&, const RasterSize&) = default;
};
RasterSize TargetRasterSize(int width, int height, const DecodeOptions& options);

// Decodes bytes in any supported format. The image's width() and height() are the picture's own
// size; its frames may be smaller (TargetRasterSize).
base::Result<std::shared_ptr<const Image>> DecodeImage(std::span<const uint8_t> bytes,
                                                       const DecodeOptions& options = {});
// Reads and decodes a file of at most max_file_bytes.
base::Result<std::shared_ptr<const Image>> DecodeImageFile(const std::filesystem::path& path,
                                                           const DecodeOptions& options = {},
                                                           size_t max_file_bytes = size_t(256)
                                                                                   << 20);

}  // namespace zuvi::gui
