#include "gui/image.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <vector>

#include "gui/image_decode_internal.h"

namespace zuvi::gui {
namespace {

std::atomic<uint64_t> next_serial{1};

// A frame without a delay of its own shows this long.
constexpr int32_t kDefaultFrameDelayMs = 100;

size_t SurfaceBytes(cairo_surface_t* s) {
  return size_t(cairo_image_surface_get_stride(s)) * size_t(cairo_image_surface_get_height(s));
}

// Fills an ARGB32 surface of the pixels' size from straight-alpha RGBA rows.
void WriteStraightRgba(cairo_surface_t* s, std::span<const uint8_t> rgba) {
  const int width = cairo_image_surface_get_width(s), height = cairo_image_surface_get_height(s);
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * size_t(stride));
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
      uint32_t a = p[3];
      // Cairo wants premultiplied native-endian ARGB.
      uint32_t r = (p[0] * a + 127) / 255, g = (p[1] * a + 127) / 255, b = (p[2] * a + 127) / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
}

}  // namespace

void SurfaceDeleter::operator()(cairo_surface_t* surface) const {
  if (surface) cairo_surface_destroy(surface);
}

Rect FitImageRect(Size image, const Rect& box, ImageFit fit) {
  if (image.w <= 0 || image.h <= 0) return Rect{box.x, box.y, 0, 0};
  float sx = box.w / image.w, sy = box.h / image.h;
  if (fit == ImageFit::kContain) sx = sy = std::min(sx, sy);
  if (fit == ImageFit::kCover) sx = sy = std::max(sx, sy);
  if (fit == ImageFit::kNone) sx = sy = 1;
  float w = image.w * sx, h = image.h * sy;
  return Rect{box.x + (box.w - w) / 2, box.y + (box.h - h) / 2, w, h};
}

Image::~Image() {
  for (const SizedRaster& r : svg_cache_) {
    if (r.surface) cairo_surface_destroy(r.surface);
  }
  if (svg_) g_object_unref(static_cast<RsvgHandle*>(svg_));
}

base::Result<std::shared_ptr<const Image>> Image::FromPng(std::span<const uint8_t> bytes) {
  return image_decode::DecodePng(bytes, DecodeOptions{});
}

base::Result<std::shared_ptr<const Image>> Image::FromPngFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Err(kErrBadImage, "gui: bad image: cannot open " + path.string());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return FromPng(bytes);
}

base::Result<std::shared_ptr<const Image>> Image::FromRgba(int width, int height,
                                                           std::span<const uint8_t> rgba) {
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<Image> img, UpdatableFromRgba(width, height, rgba));
  return std::shared_ptr<const Image>(std::move(img));
}

base::Result<std::shared_ptr<Image>> Image::UpdatableFromRgba(int width, int height,
                                                              std::span<const uint8_t> rgba) {
  if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) {
    return base::Err(kErrBadImage, "gui: bad image: pixel count does not match the size");
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return base::Err(kErrBadImage, "gui: bad image: cannot allocate");
  }
  WriteStraightRgba(s, rgba);
  std::vector<ImageFrame> frames;
  frames.push_back(ImageFrame{SurfacePtr(s), 0});
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<const Image> img,
                        FromFrames(width, height, std::move(frames)));
  // Made here, so not shared yet: the caller becomes its only owner.
  return std::const_pointer_cast<Image>(std::move(img));
}

base::Result<void> Image::UpdateRgba(std::span<const uint8_t> rgba) {
  if (frames_.size() != 1) return base::Err(kErrBadImage, "gui: bad image: not a still bitmap");
  cairo_surface_t* s = frames_[0].surface.get();
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (rgba.size() != size_t(w) * size_t(h) * 4) {
    return base::Err(kErrBadImage, "gui: bad image: pixel count does not match the size");
  }
  WriteStraightRgba(s, rgba);
  serial_ = next_serial++;
  return {};
}

base::Result<std::shared_ptr<const Image>> Image::FromFrames(int width, int height,
                                                             std::vector<ImageFrame> frames,
                                                             int loop_count) {
  if (width <= 0 || height <= 0 || frames.empty()) {
    return base::Err(kErrBadImage, "gui: bad image: no pixels");
  }
  std::shared_ptr<Image> img(new Image());
  int raster_w = 0, raster_h = 0;
  int64_t end = 0;
  img->frames_.reserve(frames.size());
  for (ImageFrame& f : frames) {
    cairo_surface_t* s = f.surface.get();
    if (!s || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
      return base::Err(kErrBadImage, "gui: bad image: a frame is not an ARGB32 image surface");
    }
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    if (img->frames_.empty()) {
      raster_w = w;
      raster_h = h;
    } else if (w != raster_w || h != raster_h) {
      return base::Err(kErrBadImage, "gui: bad image: frames of different sizes");
    }
    int32_t delay = f.delay_ms > 0 ? f.delay_ms : kDefaultFrameDelayMs;
    end += delay;
    img->bytes_ += SurfaceBytes(s);
    img->frames_.push_back(Frame{std::move(f.surface), delay, end});
  }
  img->width_ = width;
  img->height_ = height;
  img->loop_count_ = std::max(0, loop_count);
  img->serial_ = next_serial++;
  return std::shared_ptr<const Image>(std::move(img));
}

int32_t Image::FrameDelay(size_t frame) const {
  return frame < frames_.size() ? frames_[frame].delay_ms : 0;
}

FramePosition Image::FrameAt(int64_t elapsed_ms) const {
  if (frames_.size() <= 1) return FramePosition{};
  const int64_t loop = frames_.back().end_ms;
  elapsed_ms = std::max<int64_t>(0, elapsed_ms);
  int64_t round = elapsed_ms / loop;
  if (loop_count_ > 0 && round >= loop_count_) return FramePosition{frames_.size() - 1, -1};
  int64_t t = elapsed_ms % loop;
  auto it = std::upper_bound(frames_.begin(), frames_.end(), t,
                             [](int64_t v, const Frame& f) { return v < f.end_ms; });
  size_t index = size_t(it - frames_.begin());
  bool last_shown = loop_count_ > 0 && round == loop_count_ - 1 && index + 1 == frames_.size();
  return FramePosition{index, last_shown ? -1 : it->end_ms - t};
}

base::Result<std::shared_ptr<const Image>> Image::FromSvg(std::string_view document,
                                                          bool symbolic) {
  GError* error = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(document.data()),
                                            gsize(document.size()), &error);
  if (!h) {
    std::string msg = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return base::Err(kErrBadImage, "gui: bad image: SVG: " + msg);
  }
  gdouble w = 0, h_px = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &h_px)) {
    RsvgRectangle viewbox;
    gboolean has_viewbox = FALSE;
    rsvg_handle_get_intrinsic_dimensions(h, nullptr, nullptr, nullptr, nullptr, &has_viewbox,
                                         &viewbox);
    if (has_viewbox) {
      w = viewbox.width;
      h_px = viewbox.height;
    }
  }
  std::shared_ptr<Image> img(new Image());
  img->svg_ = h;
  img->width_ = int(w + 0.5);
  img->height_ = int(h_px + 0.5);
  img->symbolic_ = symbolic;
  img->serial_ = next_serial++;
  return std::shared_ptr<const Image>(std::move(img));
}

cairo_surface_t* Image::Raster(int device_w, int device_h, size_t frame) const {
  if (!frames_.empty()) return frames_[std::min(frame, frames_.size() - 1)].surface.get();
  if (!svg_ || device_w <= 0 || device_h <= 0) return nullptr;
  for (size_t i = 0; i < kSvgSizes; ++i) {
    if (svg_cache_[i].surface && svg_cache_[i].w == device_w && svg_cache_[i].h == device_h) {
      std::rotate(svg_cache_, svg_cache_ + i, svg_cache_ + i + 1);  // most recent first
      return svg_cache_[0].surface;
    }
  }
  // Evict the least recently used size.
  SizedRaster& last = svg_cache_[kSvgSizes - 1];
  if (last.surface) cairo_surface_destroy(last.surface);
  std::rotate(svg_cache_, svg_cache_ + kSvgSizes - 1, svg_cache_ + kSvgSizes);
  SizedRaster& r = svg_cache_[0];
  r = SizedRaster{device_w, device_h,
                  cairo_image_surface_create(CAIRO_FORMAT_ARGB32, device_w, device_h)};
  cairo_t* cr = cairo_create(r.surface);
  RsvgRectangle viewport{0, 0, double(device_w), double(device_h)};
  rsvg_handle_render_document(static_cast<RsvgHandle*>(svg_), cr, &viewport, nullptr);
  cairo_destroy(cr);
  cairo_surface_flush(r.surface);
  return r.surface;
}

}  // namespace zuvi::gui
