#include "gui/image.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace zuvi::gui {
namespace {

std::atomic<uint64_t> next_serial{1};

struct PngReader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->bytes.size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Image::~Image() {
  if (raster_) cairo_surface_destroy(raster_);
  for (const SizedRaster& r : svg_cache_) {
    if (r.surface) cairo_surface_destroy(r.surface);
  }
  if (svg_) g_object_unref(static_cast<RsvgHandle*>(svg_));
}

base::Result<std::shared_ptr<const Image>> Image::FromPng(std::span<const uint8_t> bytes) {
  PngReader reader{bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return base::Err(kErrBadImage, "gui: bad image: not a readable PNG");
  }
  std::shared_ptr<Image> img(new Image());
  img->raster_ = s;
  img->width_ = cairo_image_surface_get_width(s);
  img->height_ = cairo_image_surface_get_height(s);
  img->serial_ = next_serial++;
  return std::shared_ptr<const Image>(std::move(img));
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
  if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) {
    return base::Err(kErrBadImage, "gui: bad image: pixel count does not match the size");
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return base::Err(kErrBadImage, "gui: bad image: cannot allocate");
  }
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
  std::shared_ptr<Image> img(new Image());
  img->raster_ = s;
  img->width_ = width;
  img->height_ = height;
  img->serial_ = next_serial++;
  return std::shared_ptr<const Image>(std::move(img));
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

cairo_surface_t* Image::Raster(int device_w, int device_h) const {
  if (raster_) return raster_;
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
