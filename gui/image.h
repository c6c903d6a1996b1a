// Images an element can show: raster pictures (decoded bitmaps, possibly animated, or RGBA pixels)
// and SVG documents, which are drawn at the size they are shown (symbolic SVG icons are tinted with
// the text colour). Bitmaps in the codecs' formats are decoded by gui/image_decode.h, off the UI
// thread by gui/image_loader.h.
//
// Thread safety: a raster Image is immutable after creation and may be shared between threads
// (decoders make them on worker threads), except an updatable bitmap (UpdatableFromRgba), which its
// owner rewrites in place and shares only with the thread that draws it. An SVG image renders into
// an internal cache on use, so share one only between elements of the same UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/geometry.h"
#include "gui/style.h"

typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

inline const base::ErrorKind kErrBadImage{"gui: bad image"};

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const;
};
// An owned Cairo surface.
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// One picture of an animation and how long it shows.
struct ImageFrame {
  SurfacePtr surface;  // premultiplied ARGB32 image surface
  int32_t delay_ms = 0;
};

// Where an animation stands at a moment: the frame to show, and the milliseconds until the next
// frame is due (negative when the picture no longer changes).
struct FramePosition {
  size_t index = 0;
  int64_t next_change_ms = -1;
};

// The rectangle a picture of `image` size takes inside `box` under `fit`, centred (it may overflow
// the box for kCover and kNone; drawing clips it to the box).
Rect FitImageRect(Size image, const Rect& box, ImageFit fit);

class Image {
 public:
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  static base::Result<std::shared_ptr<const Image>> FromPng(std::span<const uint8_t> bytes);
  static base::Result<std::shared_ptr<const Image>> FromPngFile(const std::filesystem::path& path);
  // Straight-alpha RGBA, row after row. REQUIRES: rgba.size() == width * height * 4.
  static base::Result<std::shared_ptr<const Image>> FromRgba(int width, int height,
                                                             std::span<const uint8_t> rgba);
  // The same picture, made to be rewritten later with UpdateRgba.
  static base::Result<std::shared_ptr<Image>> UpdatableFromRgba(int width, int height,
                                                                std::span<const uint8_t> rgba);
  // An SVG document. `symbolic`: drawn as a mask in the element's text colour (icons).
  static base::Result<std::shared_ptr<const Image>> FromSvg(std::string_view document,
                                                            bool symbolic);
  // A bitmap of one or more frames, all image surfaces of the same pixel size, which may be smaller
  // than width x height (a picture scaled down for the size it is shown at). width x height is the
  // picture's own size. loop_count: how many times an animation plays (0: forever). Takes the
  // frames; fails on no frames, mismatched sizes or a surface that is not ARGB32.
  static base::Result<std::shared_ptr<const Image>> FromFrames(int width, int height,
                                                               std::vector<ImageFrame> frames,
                                                               int loop_count = 0);

  // Intrinsic size in logical pixels (an SVG's view box, a bitmap's own pixel size).
  int width() const { return width_; }
  int height() const { return height_; }
  bool symbolic() const { return symbolic_; }
  bool vector() const { return svg_ != nullptr; }

  // Animation (an SVG or still bitmap has one frame that never changes).
  size_t frame_count() const { return frames_.empty() ? 1 : frames_.size(); }
  bool animated() const { return frames_.size() > 1; }
  int32_t FrameDelay(size_t frame) const;
  int loop_count() const { return loop_count_; }
  // The frame shown elapsed_ms after the animation started (the last frame once every loop ran).
  FramePosition FrameAt(int64_t elapsed_ms) const;
  // Bytes of decoded pixels the image holds (what a cache of images counts).
  size_t byte_size() const { return bytes_; }

  // A raster of the image for drawing at device_w x device_h pixels (bitmaps ignore the size and
  // give their frame, the last one for a frame past the end). SVG renderings are cached per size
  // (the last kSvgSizes sizes). Owned by the image; valid until kSvgSizes other sizes were asked
  // for, or the image's destruction.
  cairo_surface_t* Raster(int device_w, int device_h, size_t frame = 0) const;
  uint64_t serial() const { return serial_; }

  // Rewrites the pixels of a still bitmap in place (straight-alpha RGBA of its own size) and gives
  // it a new serial, so windows showing it repaint. Fails on another size or a vector image.
  base::Result<void> UpdateRgba(std::span<const uint8_t> rgba);

 private:
  Image() = default;
  struct Frame {
    SurfacePtr surface;
    int32_t delay_ms = 0;
    int64_t end_ms = 0;  // when the frame ends, from the start of a loop
  };
  int width_ = 0;
  int height_ = 0;
  bool symbolic_ = false;
  int loop_count_ = 0;
  size_t bytes_ = 0;
  uint64_t serial_ = 0;
  std::vector<Frame> frames_;  // bitmaps
  void* svg_ = nullptr;        // RsvgHandle
  struct SizedRaster {
    int w = 0, h = 0;
    cairo_surface_t* surface = nullptr;
  };
  static constexpr size_t kSvgSizes = 4;
  mutable SizedRaster svg_cache_[kSvgSizes];  // most recently used first
};

}  // namespace zuvi::gui
