// Pictures of the painters that ask to be kept (El::PaintCached), per element: what lay beneath
// the element's box when the picture was made, and that with the painter's drawing over it, in
// device pixels. Where the pixels beneath are the same again, copying the picture gives exactly
// what painting again would, so an element repainted only because something moved over it (a
// tooltip, a crosshair) costs a copy instead of its paths.
//
// Thread safety: UI thread of the owning window only.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "gui/tree.h"

typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

// A rectangle of device pixels.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
  PixelRect Intersect(const PixelRect& o) const;
  bool Contains(const PixelRect& o) const {
    return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h;
  }
};

// Image surfaces of one format: r of `from` is copied to r moved by (dx, dy) in `to` / compared
// with it. The caller flushes before and marks `to` dirty after a copy.
void CopyPixels(cairo_surface_t* from, cairo_surface_t* to, PixelRect r, int dx, int dy);
bool SamePixels(cairo_surface_t* a, cairo_surface_t* b, PixelRect r, int dx, int dy);

class PictureCache {
 public:
  struct Extent {
    int w = 0, h = 0;  // device pixels
    double scale = 1;  // device pixels per logical pixel
    int format = 0;    // the cairo_format_t of the surface painted into
    friend bool operator==(const Extent&, const Extent&) = default;
  };
  struct Picture {
    cairo_surface_t* under = nullptr;    // what lay beneath
    cairo_surface_t* painted = nullptr;  // that, painted over
  };

  PictureCache() = default;
  ~PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;

  // The element's picture for this key and extent; nullptr when it has none. Owned by the cache,
  // valid until the next Make or Sweep.
  const Picture* Find(ElementId element, uint64_t key, const Extent& extent) const;
  // New surfaces of the extent for the element (its older picture dropped), for the caller to fill.
  const Picture& Make(ElementId element, uint64_t key, const Extent& extent);
  // Keeps the element's picture past the next Sweep.
  void Keep(ElementId element);
  // Drops the pictures of elements not kept since the last Sweep (making one does not keep it).
  void Sweep();
  size_t size() const { return map_.size(); }

 private:
  struct Entry {
    Picture picture;
    uint64_t key = 0;
    Extent extent;
    bool kept = false;
  };
  static void Destroy(Entry& e);
  std::unordered_map<uint64_t, Entry> map_;  // by element id
};

}  // namespace zuvi::gui
