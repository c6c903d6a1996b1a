#include "gui/damage.h"

#include <algorithm>
#include <cmath>

namespace zuvi::gui {

DamageList DamageList::Full(gui::Size window) {
  DamageList d;
  d.window_ = window;
  d.rects_.push_back(Rect{0, 0, window.w, window.h});
  return d;
}

void DamageList::Add(const Rect& r) {
  Rect c = r.Intersect(Rect{0, 0, window_.w, window_.h});
  if (c.Empty()) return;
  rects_.push_back(c.SnapOut(scale_));
}

float DamageList::Area() const {
  float a = 0;
  for (const Rect& r : rects_) a += r.w * r.h;
  return a;
}

namespace {

float AreaOf(const Rect& r) { return r.w * r.h; }

// Appends the parts of r that cut does not cover: up to four bands.
void Subtract(const Rect& r, const Rect& cut, std::vector<Rect>& out) {
  const Rect i = r.Intersect(cut);
  if (!r.Intersects(cut)) {
    out.push_back(r);
    return;
  }
  if (i.y > r.y) out.push_back(Rect{r.x, r.y, r.w, i.y - r.y});
  if (i.Bottom() < r.Bottom()) out.push_back(Rect{r.x, i.Bottom(), r.w, r.Bottom() - i.Bottom()});
  if (i.x > r.x) out.push_back(Rect{r.x, i.y, i.x - r.x, i.h});
  if (i.Right() < r.Right()) out.push_back(Rect{i.Right(), i.y, r.Right() - i.Right(), i.h});
}

// Rectangles over the same pixels, none overlapping another: each, largest first, keeps what the
// ones before it leave. Overlaps are not merged into the box around them, so that a small change
// across the edge of a wide strip does not grow the strip, and a chain of such changes does not
// grow into the whole window. Slivers under half a device pixel are rounding, not damage. Gives
// up (false) once there are more than `limit` pieces.
bool Disjoint(std::vector<Rect> rects, float scale, size_t limit, std::vector<Rect>& kept) {
  std::stable_sort(rects.begin(), rects.end(),
                   [](const Rect& a, const Rect& b) { return AreaOf(a) > AreaOf(b); });
  const float sliver = 0.5f / std::max(scale, 0.01f);
  kept.clear();
  std::vector<Rect> pieces, next;
  for (const Rect& r : rects) {
    pieces.assign(1, r);
    for (size_t k = 0; k < kept.size() && !pieces.empty(); ++k) {
      next.clear();
      for (const Rect& p : pieces) Subtract(p, kept[k], next);
      pieces.swap(next);
    }
    for (const Rect& p : pieces) {
      if (p.w >= sliver && p.h >= sliver) kept.push_back(p);
    }
    if (kept.size() > limit) return false;
  }
  return true;
}

// Joins rectangles that together are exactly one: the same columns one above the other, or the
// same rows side by side.
void JoinNeighbours(std::vector<Rect>& rects) {
  auto near = [](float a, float b) { return std::abs(a - b) < 0.001f; };
  bool joined = true;
  while (joined) {
    joined = false;
    for (size_t i = 0; i < rects.size() && !joined; ++i) {
      for (size_t j = i + 1; j < rects.size(); ++j) {
        const Rect& a = rects[i];
        const Rect& b = rects[j];
        const bool column =
            near(a.x, b.x) && near(a.w, b.w) && (near(a.Bottom(), b.y) || near(b.Bottom(), a.y));
        const bool row =
            near(a.y, b.y) && near(a.h, b.h) && (near(a.Right(), b.x) || near(b.Right(), a.x));
        if (column || row) {
          rects[i] = a.Union(b);
          rects.erase(rects.begin() + long(j));
          joined = true;
          break;
        }
      }
    }
  }
}

// Merges every pair of overlapping rectangles into the box around them until none overlap.
void MergeOverlaps(std::vector<Rect>& rects) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i < rects.size() && !merged; ++i) {
      for (size_t j = i + 1; j < rects.size(); ++j) {
        if (rects[i].Intersects(rects[j])) {
          rects[i] = rects[i].Union(rects[j]);
          rects.erase(rects.begin() + long(j));
          merged = true;
          break;
        }
      }
    }
  }
}

Rect Around(const std::vector<Rect>& rects) {
  Rect all;
  for (const Rect& r : rects) all = all.Union(r);
  return all;
}

}  // namespace

void DamageList::Finish(int max_rects) {
  const size_t most = size_t(std::max(1, max_rects));
  // Cutting gives up at four times the most pieces, which bounds its work where much changed.
  std::vector<Rect> cut;
  const bool cut_apart = Disjoint(rects_, scale_, 4 * most, cut);
  if (cut_apart) JoinNeighbours(cut);
  if (cut_apart && cut.size() <= most) {
    rects_ = std::move(cut);
  } else {
    // Too many pieces to paint one by one: overlaps merge into the boxes around them.
    MergeOverlaps(rects_);
    if (rects_.size() > most) rects_.assign(1, Around(rects_));
  }
  float window_area = window_.w * window_.h;
  if (window_area > 0 && Area() > window_area * 0.6f) rects_.assign(1, Around(rects_));
}

DamageList ComputeDamage(const Tree& prev, const Tree& cur, gui::Size window, float scale) {
  DamageList d;
  d.SetBounds(window, scale);
  for (const Node& n : cur.nodes()) {
    uint32_t p = prev.Find(n.id);
    if (p == kNoNode) {
      d.Add(n.geo.visual);
      continue;
    }
    const Node& o = prev.at(p);
    if (o.geo.signature != n.geo.signature || !(o.geo.visual == n.geo.visual)) {
      d.Add(o.geo.visual);
      d.Add(n.geo.visual);
    }
  }
  for (const Node& o : prev.nodes()) {
    if (cur.Find(o.id) == kNoNode) d.Add(o.geo.visual);
  }
  d.Finish();
  return d;
}

}  // namespace zuvi::gui
