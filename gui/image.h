// Images an element can show: raster pictures (PNG bytes or RGBA pixels) and SVG documents, which
// are drawn at the size they are shown (symbolic SVG icons are tinted with the text colour).
//
// Thread safety: an Image is immutable after creation except for its internal raster cache of SVG
// renderings, so share one only between elements of the same UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

inline const base::ErrorKind kErrBadImage{"gui: bad image"};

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
  // An SVG document. `symbolic`: drawn as a mask in the element's text colour (icons).
  static base::Result<std::shared_ptr<const Image>> FromSvg(std::string_view document,
                                                            bool symbolic);

  // Intrinsic size in logical pixels (an SVG's view box).
  int width() const { return width_; }
  int height() const { return height_; }
  bool symbolic() const { return symbolic_; }
  bool vector() const { return svg_ != nullptr; }

  // A raster of the image for drawing at device_w x device_h pixels (raster images ignore the
  // size). SVG renderings are cached per size (the last kSvgSizes sizes). Owned by the image;
  // valid until kSvgSizes other sizes were asked for, or the image's destruction.
  cairo_surface_t* Raster(int device_w, int device_h) const;
  uint64_t serial() const { return serial_; }

 private:
  Image() = default;
  int width_ = 0;
  int height_ = 0;
  bool symbolic_ = false;
  uint64_t serial_ = 0;
  cairo_surface_t* raster_ = nullptr;
  void* svg_ = nullptr;  // RsvgHandle
  struct SizedRaster {
    int w = 0, h = 0;
    cairo_surface_t* surface = nullptr;
  };
  static constexpr size_t kSvgSizes = 4;
  mutable SizedRaster svg_cache_[kSvgSizes];  // most recently used first
};

}  // namespace zuvi::gui
