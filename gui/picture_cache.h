// Pictures of the painters that ask to be kept (El::PaintCached): what the painter drew, in whole
// device pixels, per element, reused while its key and size hold. An element repainted only
// because something moved over it (a tooltip, a crosshair) then costs a composite instead of its
// paths again.
//
// Thread safety: UI thread of the owning window only.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "gui/tree.h"

typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

class PictureCache {
 public:
  struct Extent {
    int w = 0, h = 0;  // device pixels
    double scale = 1;  // device pixels per logical pixel
    friend bool operator==(const Extent&, const Extent&) = default;
  };

  PictureCache() = default;
  ~PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;

  // The element's picture for this key and extent (premultiplied ARGB), owned by the cache and
  // valid until the next Get or Sweep. *fresh is set when it was just made, cleared: the caller
  // paints it. A picture of another key or extent is dropped first.
  cairo_surface_t* Get(ElementId element, uint64_t key, Extent extent, bool* fresh);
  // Keeps the element's picture past the next Sweep.
  void Keep(ElementId element);
  // Drops the pictures of elements not kept since the last Sweep (made counts as not kept).
  void Sweep();
  size_t size() const { return map_.size(); }

 private:
  struct Picture {
    cairo_surface_t* surface = nullptr;
    uint64_t key = 0;
    Extent extent;
    bool kept = false;
  };
  std::unordered_map<uint64_t, Picture> map_;  // by element id
};

}  // namespace zuvi::gui
