#include "gui/shadow_cache.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/painter.h"

namespace zuvi::gui {
namespace {

// Box sizes for n passes approximating a Gaussian (Kovesi's method).
void BoxSizes(float sigma, int out[3]) {
  float ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int wl = int(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  int wu = wl + 2;
  float m_ideal = (12 * sigma * sigma - 3 * wl * wl - 12 * wl - 9) / (-4.0f * wl - 4);
  int m = int(std::lround(m_ideal));
  for (int i = 0; i < 3; ++i) out[i] = i < m ? wl : wu;
}

void BoxPass(const uint8_t* src, uint8_t* dst, int n, int stride, int r) {
  // One line of n samples spaced `stride` apart; a running sum over 2r+1 samples.
  if (r <= 0) {
    for (int i = 0; i < n; ++i) dst[i * stride] = src[i * stride];
    return;
  }
  int window = 2 * r + 1;
  int sum = 0;
  for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? src[i * stride] : 0;
  for (int i = 0; i < n; ++i) {
    dst[i * stride] = uint8_t((sum + window / 2) / window);
    int add = i + r + 1, sub = i - r;
    sum += (add < n ? src[add * stride] : 0) - (sub >= 0 ? src[sub * stride] : 0);
  }
}

}  // namespace

void BlurA8(cairo_surface_t* surface, float sigma) {
  if (sigma <= 0.1f) return;
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  int boxes[3];
  BoxSizes(sigma, boxes);
  std::vector<uint8_t> tmp(size_t(std::max(w, h)));
  std::vector<uint8_t> line(size_t(std::max(w, h)));
  for (int pass = 0; pass < 3; ++pass) {
    int r = (boxes[pass] - 1) / 2;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = data + size_t(y) * size_t(stride);
      std::copy(row, row + w, line.begin());
      BoxPass(line.data(), row, w, 1, r);
    }
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < h; ++y) line[size_t(y)] = data[size_t(y) * size_t(stride) + size_t(x)];
      BoxPass(line.data(), tmp.data(), h, 1, r);
      for (int y = 0; y < h; ++y) data[size_t(y) * size_t(stride) + size_t(x)] = tmp[size_t(y)];
    }
  }
  cairo_surface_mark_dirty(surface);
}

size_t ShadowCache::KeyHash::operator()(const Key& k) const {
  size_t h = size_t(k.w) * 73856093u ^ size_t(k.h) * 19349663u;
  h ^= (size_t(k.tl) << 1) ^ (size_t(k.tr) << 7) ^ (size_t(k.br) << 13) ^ (size_t(k.bl) << 19);
  h ^= size_t(k.blur) * 83492791u ^ (size_t(k.ox + 4096) << 24) ^ (size_t(k.oy + 4096) << 36);
  h ^= size_t(k.spread) * 2654435761u;
  return h ^ (k.inset ? 0x5bd1e995u : 0);
}

int ShadowCache::Extent(int blur_quarter_px) {
  float sigma = float(blur_quarter_px) / 4.0f / 2.0f;
  return int(std::ceil(sigma * 3));
}

ShadowCache::~ShadowCache() {
  for (auto& [k, slot] : map_) cairo_surface_destroy(slot.surface);
}

cairo_surface_t* ShadowCache::Get(const Key& key, int* extent) {
  int e = key.inset ? 0 : Extent(key.blur);
  *extent = e;
  auto it = map_.find(key);
  if (it != map_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.surface;
  }
  ++misses_;
  int w = key.w + 2 * e, h = key.h + 2 * e;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, std::max(1, w), std::max(1, h));
  cairo_t* cr = cairo_create(s);
  Corners radii{key.tl / 4.0f, key.tr / 4.0f, key.br / 4.0f, key.bl / 4.0f};
  float sigma = float(key.blur) / 4.0f / 2.0f;
  if (key.inset) {
    // Everything outside the (offset) inner shape, blurred, inside the box.
    int pad = Extent(key.blur) + 1;
    cairo_surface_t* big =
        cairo_image_surface_create(CAIRO_FORMAT_A8, key.w + 2 * pad, key.h + 2 * pad);
    cairo_t* bc = cairo_create(big);
    cairo_set_source_rgba(bc, 0, 0, 0, 1);
    cairo_paint(bc);
    cairo_set_operator(bc, CAIRO_OPERATOR_CLEAR);
    float sp = float(key.spread);
    Corners inner{std::max(0.0f, radii.tl - sp), std::max(0.0f, radii.tr - sp),
                  std::max(0.0f, radii.br - sp), std::max(0.0f, radii.bl - sp)};
    RoundedRectPath(bc,
                    Rect{float(pad + key.ox) + sp, float(pad + key.oy) + sp, float(key.w) - 2 * sp,
                         float(key.h) - 2 * sp},
                    inner);
    cairo_fill(bc);
    cairo_destroy(bc);
    BlurA8(big, sigma);
    cairo_set_source_surface(cr, big, -pad, -pad);
    cairo_paint(cr);
    cairo_surface_destroy(big);
  } else {
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    RoundedRectPath(cr, Rect{float(e), float(e), float(key.w), float(key.h)}, radii);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  if (!key.inset) BlurA8(s, sigma);
  lru_.push_front(key);
  map_.emplace(key, Slot{s, lru_.begin()});
  if (map_.size() > capacity_) {
    auto old = map_.find(lru_.back());
    cairo_surface_destroy(old->second.surface);
    map_.erase(old);
    lru_.pop_back();
  }
  return s;
}

}  // namespace zuvi::gui
