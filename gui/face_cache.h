// Pictures of plain element faces (a solid background with rounded corners and a border), made once
// per size, look and place within a device pixel and reused: compositing a cached picture costs far
// less than rasterising anti-aliased rounded paths for every card of every frame. Sizes and places
// are kept to a 64th of a device pixel, so a face between whole pixels (a row of cards at
// fractional heights) is a picture too. The cache holds at most a count of faces and a budget of
// bytes: a list scrolled to many places makes a new picture of each large face at every place
// within a pixel, and those would otherwise stay until the count ran out.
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
    int w = 0, h = 0;                    // the box, in 64ths of a device pixel
    int fx = 0, fy = 0;                  // where it begins in its first pixel, in 64ths (0..63)
    int tl = 0, tr = 0, br = 0, bl = 0;  // radii in quarter device pixels
    int border = 0;                      // quarter device pixels
    Color background, border_color;
    friend bool operator==(const Key&, const Key&) = default;
  };

  static constexpr size_t kDefaultBytes = size_t{16} << 20;

  explicit FaceCache(size_t capacity = 512, size_t byte_budget = kDefaultBytes)
      : capacity_(capacity), byte_budget_(byte_budget) {}
  ~FaceCache();
  FaceCache(const FaceCache&) = delete;
  FaceCache& operator=(const FaceCache&) = delete;

  static constexpr int kSub = 64;  // the steps of a device pixel sizes and places are kept to

  // The face for key (premultiplied ARGB, as many whole device pixels as the box reaches into from
  // its place). Owned by the cache; valid until the next Get. The face just made is kept even when
  // it alone passes the budget.
  cairo_surface_t* Get(const Key& key);
  size_t size() const { return map_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Slot {
    cairo_surface_t* surface;
    std::list<Key>::iterator lru;
    size_t bytes;
  };
  void DropOldest();

  size_t capacity_;
  size_t byte_budget_;
  size_t bytes_ = 0;
  std::list<Key> lru_;
  std::unordered_map<Key, Slot, KeyHash> map_;
};

}  // namespace zuvi::gui
