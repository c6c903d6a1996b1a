#include "gui/damage.h"

#include <algorithm>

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

void DamageList::Finish(int max_rects) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i < rects_.size() && !merged; ++i) {
      for (size_t j = i + 1; j < rects_.size(); ++j) {
        if (rects_[i].Intersects(rects_[j])) {
          rects_[i] = rects_[i].Union(rects_[j]);
          rects_.erase(rects_.begin() + long(j));
          merged = true;
          break;
        }
      }
    }
  }
  float window_area = window_.w * window_.h;
  if (int(rects_.size()) > max_rects || (window_area > 0 && Area() > window_area * 0.6f)) {
    Rect all;
    for (const Rect& r : rects_) all = all.Union(r);
    rects_.assign(1, all);
  }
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
