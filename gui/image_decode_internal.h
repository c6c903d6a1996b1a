// What the codec files of the image decoder share: the frame sink that checks the limits, scales
// each decoded frame down and makes the image, and one decode function per codec.
//
// Thread safety: a FrameSink belongs to one decode call; the codec functions may run on many
// threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/image.h"
#include "gui/image_decode.h"

namespace zuvi::gui::image_decode {

// A frame shows this long when its file gives no delay or a delay too short to honour (which
// browsers treat the same way).
constexpr int32_t kShortDelayMs = 10;
constexpr int32_t kFallbackDelayMs = 100;
inline int32_t FrameDelayMs(int64_t ms) {
  return ms <= kShortDelayMs ? kFallbackDelayMs : int32_t(std::min<int64_t>(ms, INT32_MAX));
}

class FrameSink {
 public:
  // format names the codec in error messages ("PNG").
  FrameSink(const DecodeOptions& options, std::string_view format)
      : options_(options), format_(format) {}

  // kErrBadImage "gui: bad image: <format>: <what>".
  base::Error Bad(std::string_view what) const;
  // Fails with kErrImageTooLarge when a w x h canvas is over the pixel limit (or w, h <= 0 with
  // kErrBadImage). Decoders call it before they allocate.
  base::Status CheckCanvas(int64_t w, int64_t h) const;
  // The picture's own size (any positive size: what a decoder allocates is checked with
  // CheckCanvas); fixes the raster size. Call once, before Add.
  base::Status Begin(int width, int height);
  RasterSize target() const { return target_; }

  enum class Layout : uint8_t { kStraight, kPremultiplied };
  // Adds a frame of w x h pixels, 4 bytes each in the order R, G, B, A, rows `stride` bytes apart
  // (it may be smaller than the picture, for a decoder that scaled while decoding). False: no
  // further frame fits the limits, so the decoder stops (the image is then its first frame).
  base::Result<bool> Add(const uint8_t* pixels, int w, int h, size_t stride, Layout layout,
                         int32_t delay_ms);
  size_t frames() const { return frames_.size(); }
  // The decoder's own budget ran out: the image becomes its first frame.
  void StopAnimation() { over_budget_ = true; }
  // Plays of an animation (0: forever).
  void SetLoopCount(int plays) { loop_count_ = plays; }
  // The image; fails when no frame was added.
  base::Result<std::shared_ptr<const Image>> Finish();

 private:
  const DecodeOptions& options_;
  std::string format_;
  int width_ = 0, height_ = 0;
  RasterSize target_;
  int loop_count_ = 0;
  int64_t bytes_ = 0;
  bool over_budget_ = false;
  std::vector<ImageFrame> frames_;
  std::vector<uint8_t> scaled_;  // reused between frames
};

// The orientation (1 to 8, as EXIF numbers them; 1 upright) an EXIF block gives: the bytes after
// "Exif\0\0", a TIFF header and its first directory. 1 when it gives none or is malformed.
int ExifOrientation(std::span<const uint8_t> tiff);
// Whether the orientation turns the picture a quarter (its width and height swap).
inline bool SwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }
// Turns a w x h RGBA picture upright into `out` (resized); its size is w x h, or h x w when the
// orientation swaps the axes.
void Orient(const uint8_t* pixels, int w, int h, int orientation, std::vector<uint8_t>& out);

base::Result<std::shared_ptr<const Image>> DecodePng(std::span<const uint8_t> bytes,
                                                     const DecodeOptions& options);
base::Result<std::shared_ptr<const Image>> DecodeJpeg(std::span<const uint8_t> bytes,
                                                      const DecodeOptions& options);
base::Result<std::shared_ptr<const Image>> DecodeGif(std::span<const uint8_t> bytes,
                                                     const DecodeOptions& options);
base::Result<std::shared_ptr<const Image>> DecodeWebp(std::span<const uint8_t> bytes,
                                                      const DecodeOptions& options);
base::Result<std::shared_ptr<const Image>> DecodeHeif(std::span<const uint8_t> bytes,
                                                      const DecodeOptions& options);
base::Result<std::shared_ptr<const Image>> DecodeTiff(std::span<const uint8_t> bytes,
                                                      const DecodeOptions& options);

}  // namespace zuvi::gui::image_decode
