// Points, sizes, rectangles and insets in logical pixels (device pixels = logical x scale).
//
// Thread safety: plain values.
#pragma once

#include <algorithm>
#include <cmath>

namespace zuvi::gui {

struct Point {
  float x = 0;
  float y = 0;
};

struct Size {
  float w = 0;
  float h = 0;
};

struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  float Right() const { return x + w; }
  float Bottom() const { return y + h; }
  bool Empty() const { return !(w > 0 && h > 0); }
  bool Contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
  bool Intersects(const Rect& o) const {
    return !Empty() && !o.Empty() && o.x < Right() && x < o.Right() && o.y < Bottom() &&
           y < o.Bottom();
  }
  // The overlap of the two rectangles; empty (w or h 0) when they do not meet.
  Rect Intersect(const Rect& o) const {
    float l = std::max(x, o.x), t = std::max(y, o.y);
    float r = std::min(Right(), o.Right()), b = std::min(Bottom(), o.Bottom());
    if (r <= l || b <= t) return Rect{l, t, 0, 0};
    return Rect{l, t, r - l, b - t};
  }
  // The smallest rectangle holding both; an empty operand is ignored.
  Rect Union(const Rect& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    float l = std::min(x, o.x), t = std::min(y, o.y);
    return Rect{l, t, std::max(Right(), o.Right()) - l, std::max(Bottom(), o.Bottom()) - t};
  }
  Rect Outset(float d) const { return Rect{x - d, y - d, w + 2 * d, h + 2 * d}; }
  // Grown outwards to whole multiples of 1/scale (whole device pixels).
  Rect SnapOut(float scale) const {
    float l = std::floor(x * scale) / scale, t = std::floor(y * scale) / scale;
    float r = std::ceil(Right() * scale) / scale, b = std::ceil(Bottom() * scale) / scale;
    return Rect{l, t, r - l, b - t};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Insets {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;

  static constexpr Insets All(float v) { return Insets{v, v, v, v}; }
  static constexpr Insets Symmetric(float vertical, float horizontal) {
    return Insets{vertical, horizontal, vertical, horizontal};
  }
  float Horizontal() const { return left + right; }
  float Vertical() const { return top + bottom; }
};

// Where a painter puts ink: a few rectangles (past that, the box around them all).
struct InkRects {
  static constexpr int kMost = 6;
  Rect rects[kMost];
  int count = 0;

  void Add(const Rect& r) {
    if (r.Empty()) return;
    if (count < kMost) {
      rects[count++] = r;
      return;
    }
    Rect all = r;
    for (int i = 0; i < count; ++i) all = all.Union(rects[i]);
    rects[0] = all;
    count = 1;
  }
  bool Meets(const Rect& area) const {
    for (int i = 0; i < count; ++i) {
      if (rects[i].Intersects(area)) return true;
    }
    return false;
  }
};

}  // namespace zuvi::gui
