#include "gui/picture_cache.h"

#include <cairo.h>

namespace zuvi::gui {

PictureCache::~PictureCache() {
  for (auto& [id, p] : map_) cairo_surface_destroy(p.surface);
}

cairo_surface_t* PictureCache::Get(ElementId element, uint64_t key, Extent extent, bool* fresh) {
  Picture& p = map_[element.value];  // kept by the frame that builds the element, not by use
  if (p.surface != nullptr && p.key == key && p.extent == extent) {
    *fresh = false;
    return p.surface;
  }
  if (p.surface != nullptr) cairo_surface_destroy(p.surface);
  p.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, extent.w, extent.h);
  p.key = key;
  p.extent = extent;
  *fresh = true;
  return p.surface;
}

void PictureCache::Keep(ElementId element) {
  auto it = map_.find(element.value);
  if (it != map_.end()) it->second.kept = true;
}

void PictureCache::Sweep() {
  for (auto it = map_.begin(); it != map_.end();) {
    if (!it->second.kept) {
      cairo_surface_destroy(it->second.surface);
      it = map_.erase(it);
      continue;
    }
    it->second.kept = false;
    ++it;
  }
}

}  // namespace zuvi::gui
