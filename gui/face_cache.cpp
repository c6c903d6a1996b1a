#include "gui/face_cache.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "gui/painter.h"

namespace zuvi::gui {

size_t FaceCache::KeyHash::operator()(const Key& k) const {
  uint32_t bg, bc;
  std::memcpy(&bg, &k.background, 4);
  std::memcpy(&bc, &k.border_color, 4);
  size_t h = size_t(k.w) * 73856093u ^ size_t(k.h) * 19349663u;
  h ^= (size_t(k.tl) << 1) ^ (size_t(k.tr) << 9) ^ (size_t(k.br) << 17) ^ (size_t(k.bl) << 25);
  h ^= size_t(k.border) * 83492791u ^ (size_t(bg) << 7) ^ (size_t(bc) * 2654435761u);
  h ^= (size_t(k.fx) << 40) ^ (size_t(k.fy) << 48);
  return h;
}

FaceCache::~FaceCache() {
  for (auto& [k, slot] : map_) cairo_surface_destroy(slot.surface);
}

cairo_surface_t* FaceCache::Get(const Key& key) {
  auto it = map_.find(key);
  if (it != map_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.surface;
  }
  cairo_surface_t* s = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, (key.fx + key.w + kSub - 1) / kSub, (key.fy + key.h + kSub - 1) / kSub);
  cairo_t* cr = cairo_create(s);
  const float sub = kSub;
  Rect box{key.fx / sub, key.fy / sub, key.w / sub, key.h / sub};
  Corners radii =
      FitRadii(box, Corners{key.tl / 4.0f, key.tr / 4.0f, key.br / 4.0f, key.bl / 4.0f});
  if (!key.background.Transparent()) {
    RoundedRectPath(cr, box, radii);
    SetSource(cr, key.background);
    cairo_fill(cr);
  }
  float bw = std::min(key.border / 4.0f, std::min(box.w, box.h) / 2);
  if (bw > 0 && !key.border_color.Transparent()) {
    auto in = [&](float r) { return r > 0 ? std::max(0.0f, r - bw) : 0.0f; };
    RoundedRectPath(cr, box, radii);
    RoundedRectPath(cr, box.Outset(-bw),
                    Corners{in(radii.tl), in(radii.tr), in(radii.br), in(radii.bl)});
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    SetSource(cr, key.border_color);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const size_t bytes =
      size_t(cairo_image_surface_get_stride(s)) * size_t(cairo_image_surface_get_height(s));
  lru_.push_front(key);
  map_.emplace(key, Slot{s, lru_.begin(), bytes});
  bytes_ += bytes;
  while (map_.size() > 1 && (map_.size() > capacity_ || bytes_ > byte_budget_)) DropOldest();
  return s;
}

void FaceCache::DropOldest() {
  auto old = map_.find(lru_.back());
  bytes_ -= old->second.bytes;
  cairo_surface_destroy(old->second.surface);
  map_.erase(old);
  lru_.pop_back();
}

}  // namespace zuvi::gui
