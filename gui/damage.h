// Damage: the regions of a window that changed between two prepared frames.
//
// Thread safety: plain values; UI thread.
#pragma once

#include <vector>

#include "gui/geometry.h"
#include "gui/tree.h"

namespace zuvi::gui {

class DamageList {
 public:
  // Everything (first frame, resize, scale change).
  static DamageList Full(gui::Size window);

  // Adds a rectangle, snapped out to whole device pixels and kept inside the window.
  void Add(const Rect& r);
  // Cuts the rectangles apart so that none overlaps another, covering the same pixels; when that
  // makes more than `max_rects`, overlapping rectangles merge into the boxes around them instead
  // (and past `max_rects` again into one); when the damage covers most of the window, everything
  // becomes one rectangle.
  void Finish(int max_rects = 16);

  bool empty() const { return rects_.empty(); }
  const std::vector<Rect>& rects() const { return rects_; }
  float Area() const;
  void SetBounds(gui::Size window, float scale) {
    window_ = window;
    scale_ = scale;
  }

 private:
  std::vector<Rect> rects_;
  gui::Size window_;
  float scale_ = 1;
};

// The damage between `prev` and `cur`, both prepared: changed, moved, added and removed nodes.
DamageList ComputeDamage(const Tree& prev, const Tree& cur, gui::Size window, float scale);

}  // namespace zuvi::gui
