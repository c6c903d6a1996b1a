// Pictures of plain element faces (a solid background with rounded corners and a border), made once
// per size and look in whole device pixels and reused: compositing a cached picture costs far less
// than rasterising anti-aliased rounded paths for every card of every frame.
//
// Thread safety: UI thread of the owning window only.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>

#include "gui/style.h"

typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

class FaceCache {
 public:
  struct Key {
    int w = 0, h = 0;                    // device pixels
    int tl = 0, tr = 0, br = 0, bl = 0;  // radii in quarter device pixels
    int border = 0;                      // quarter device pixels
    Color background, border_color;
    friend bool operator==(const Key&, const Key&) = default;
  };

  explicit FaceCache(size_t capacity = 512) : capacity_(capacity) {}
  ~FaceCache();
  FaceCache(const FaceCache&) = delete;
  FaceCache& operator=(const FaceCache&) = delete;

  // The face for key (premultiplied ARGB, key.w x key.h). Owned by the cache; valid until the next
  // Get.
  cairo_surface_t* Get(const Key& key);
  size_t size() const { return map_.size(); }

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
};

}  // namespace zuvi::gui
