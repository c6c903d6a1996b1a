#include "gui/blur.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zuvi::gui {
namespace {

// One box pass of width 2r+1 along a line of n pixels with the given stride (in uint32s), over
// the four premultiplied channels; the line is read from `src` and written in place.
void BoxLine(uint32_t* line, int n, int stride, int r, std::vector<uint32_t>& src) {
  src.resize(size_t(n));
  for (int i = 0; i < n; ++i) src[size_t(i)] = line[size_t(i) * size_t(stride)];
  const uint32_t w = uint32_t(2 * r + 1);
  uint32_t sum[4] = {0, 0, 0, 0};
  auto add = [&](int i, int sign) {
    if (i < 0 || i >= n) return;
    uint32_t p = src[size_t(i)];
    for (int c = 0; c < 4; ++c) {
      uint32_t v = (p >> (8 * c)) & 0xff;
      sum[c] = sign > 0 ? sum[c] + v : sum[c] - v;
    }
  };
  for (int i = -r; i < r; ++i) add(i, 1);
  for (int i = 0; i < n; ++i) {
    add(i + r, 1);
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) out |= ((sum[c] + w / 2) / w) << (8 * c);
    line[size_t(i) * size_t(stride)] = out;
    add(i - r, -1);
  }
}

}  // namespace

void BlurImageSurface(cairo_surface_t* surface, float sigma) {
  if (sigma <= 0.25f) return;
  cairo_surface_flush(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface) / 4;
  auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
  if (px == nullptr || w <= 0 || h <= 0) return;
  // Three boxes of this width approximate the gaussian (the usual d = 3 sqrt(2 pi) / 4 sigma).
  int d = int(std::floor(sigma * 3 * std::sqrt(2 * M_PI) / 4 + 0.5));
  int r = std::max(1, d / 2);
  std::vector<uint32_t> scratch;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) BoxLine(px + size_t(y) * size_t(stride), w, 1, r, scratch);
    for (int x = 0; x < w; ++x) BoxLine(px + x, h, stride, r, scratch);
  }
  cairo_surface_mark_dirty(surface);
}

BlurLayer::~BlurLayer() {
  if (layer_) cairo_destroy(layer_);
  if (surface_) cairo_surface_destroy(surface_);
}

cairo_t* BlurLayer::Begin(cairo_t* cr, const Rect& area, float sigma) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double scale = std::max(std::abs(m.xx), std::abs(m.yy));
  double sigma_dev = double(sigma) * scale;
  double reach = double(BlurExtent(sigma)) * scale;
  // The area in device pixels, cut to the clip grown by the blur's reach (what is outside the
  // clip still bleeds into it).
  double x0 = area.x, y0 = area.y, x1 = area.Right(), y1 = area.Bottom();
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  cairo_user_to_device(cr, &cx0, &cy0);
  cairo_user_to_device(cr, &cx1, &cy1);
  if (cx0 > cx1) std::swap(cx0, cx1);
  if (cy0 > cy1) std::swap(cy0, cy1);
  x0 = std::floor(std::max(x0, cx0 - reach));
  y0 = std::floor(std::max(y0, cy0 - reach));
  x1 = std::ceil(std::min(x1, cx1 + reach));
  y1 = std::ceil(std::min(y1, cy1 + reach));
  if (x1 <= x0 || y1 <= y0) return nullptr;
  factor_ = sigma_dev >= 12 ? 4 : sigma_dev >= 3 ? 2 : 1;
  sigma_ = float(sigma_dev / factor_);
  int w = int(std::ceil((x1 - x0) / factor_)), h = int(std::ceil((y1 - y0) / factor_));
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return nullptr;
  layer_ = cairo_create(surface_);
  x0_ = x0;
  y0_ = y0;
  // User space of cr, then into the surface: shifted to its origin and shrunk by the factor.
  cairo_matrix_t shift, shrink, tmp, out;
  cairo_matrix_init_translate(&shift, -x0, -y0);
  cairo_matrix_init_scale(&shrink, 1.0 / factor_, 1.0 / factor_);
  cairo_matrix_multiply(&tmp, &m, &shift);
  cairo_matrix_multiply(&out, &tmp, &shrink);
  cairo_set_matrix(layer_, &out);
  return layer_;
}

void BlurLayer::End(cairo_t* cr, float alpha) {
  if (!layer_) return;
  cairo_destroy(layer_);
  layer_ = nullptr;
  BlurImageSurface(surface_, sigma_);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_translate(cr, x0_, y0_);
  cairo_scale(cr, factor_, factor_);
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

}  // namespace zuvi::gui
