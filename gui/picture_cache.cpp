#include "gui/picture_cache.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

namespace zuvi::gui {

PixelRect PixelRect::Intersect(const PixelRect& o) const {
  int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  int x1 = std::min(x + w, o.x + o.w), y1 = std::min(y + h, o.y + o.h);
  return PixelRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

namespace {

unsigned char* Row(cairo_surface_t* s, int x, int y) {
  return cairo_image_surface_get_data(s) + size_t(y) * size_t(cairo_image_surface_get_stride(s)) +
         size_t(x) * 4;
}

}  // namespace

void CopyPixels(cairo_surface_t* from, cairo_surface_t* to, PixelRect r, int dx, int dy) {
  for (int y = r.y; y < r.y + r.h; ++y) {
    std::memcpy(Row(to, r.x + dx, y + dy), Row(from, r.x, y), size_t(r.w) * 4);
  }
}

bool SamePixels(cairo_surface_t* a, cairo_surface_t* b, PixelRect r, int dx, int dy) {
  for (int y = r.y; y < r.y + r.h; ++y) {
    if (std::memcmp(Row(a, r.x, y), Row(b, r.x + dx, y + dy), size_t(r.w) * 4) != 0) return false;
  }
  return true;
}

PictureCache::~PictureCache() {
  for (auto& [id, e] : map_) Destroy(e);
}

void PictureCache::Destroy(Entry& e) {
  if (e.picture.under != nullptr) cairo_surface_destroy(e.picture.under);
  if (e.picture.painted != nullptr) cairo_surface_destroy(e.picture.painted);
  e.picture = {};
}

const PictureCache::Picture* PictureCache::Find(ElementId element, uint64_t key,
                                                const Extent& extent) const {
  auto it = map_.find(element.value);
  if (it == map_.end() || it->second.key != key || !(it->second.extent == extent)) return nullptr;
  return &it->second.picture;
}

const PictureCache::Picture& PictureCache::Make(ElementId element, uint64_t key,
                                                const Extent& extent) {
  Entry& e = map_[element.value];
  Destroy(e);
  auto format = cairo_format_t(extent.format);
  e.picture.under = cairo_image_surface_create(format, extent.w, extent.h);
  e.picture.painted = cairo_image_surface_create(format, extent.w, extent.h);
  e.key = key;
  e.extent = extent;
  return e.picture;
}

void PictureCache::Keep(ElementId element) {
  auto it = map_.find(element.value);
  if (it != map_.end()) it->second.kept = true;
}

void PictureCache::Sweep() {
  for (auto it = map_.begin(); it != map_.end();) {
    if (!it->second.kept) {
      Destroy(it->second);
      it = map_.erase(it);
      continue;
    }
    it->second.kept = false;
    ++it;
  }
}

}  // namespace zuvi::gui
