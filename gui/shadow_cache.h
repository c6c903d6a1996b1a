// Blurred shadow masks, made once per shape and blur and reused: a mask is an A8 surface in whole
// device pixels, so a cached mask drawn at a snapped position matches a fresh one exactly.
//
// Thread safety: UI thread of the owning window only.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>

#include "gui/style.h"

typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

class ShadowCache {
 public:
  struct Key {
    int w = 0, h = 0;                    // the shape in device pixels
    int tl = 0, tr = 0, br = 0, bl = 0;  // radii in quarter device pixels
    int blur = 0;                        // quarter device pixels
    int ox = 0, oy = 0;                  // inset shadows: offset in device pixels
    int spread = 0;                      // inset shadows: spread in device pixels
    bool inset = false;
    friend bool operator==(const Key&, const Key&) = default;
  };

  explicit ShadowCache(size_t capacity = 256) : capacity_(capacity) {}
  ~ShadowCache();
  ShadowCache(const ShadowCache&) = delete;
  ShadowCache& operator=(const ShadowCache&) = delete;

  // The mask for key: drop shadows are the shape grown by `extent` on each side and blurred;
  // inset shadows cover w x h. Owned by the cache; valid until the next Get.
  cairo_surface_t* Get(const Key& key, int* extent);
  // Extent in device pixels of a blur (quarter pixels).
  static int Extent(int blur_quarter_px);

  size_t size() const { return map_.size(); }
  uint64_t misses() const { return misses_; }

 private:
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Slot {
    cairo_surface_t* surface;
    std::list<Key>::iterator lru;
  };
  size_t capacity_;
  std::list<Key> lru_;
  std::unordered_map<Key, Slot, KeyHash> map_;
  uint64_t misses_ = 0;
};

// Blurs an A8 surface in place with three box passes approximating a Gaussian of sigma pixels.
void BlurA8(cairo_surface_t* surface, float sigma);

}  // namespace zuvi::gui
