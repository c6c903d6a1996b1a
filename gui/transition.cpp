// El::Transition and El::SharedIdentity: style values animated at the end of the build, laid-out
// boxes animated after the layout.
#include "gui/transition.h"

#include <algorithm>
#include <string_view>

#include "gui/ui.h"

namespace zuvi::gui {
namespace {

constexpr std::string_view kStyleKey = "gui.transition";
constexpr uint64_t kSeedShared = 0x5eed5a4ed;

// The space layout boxes are compared in: the content of the nearest scroll container above node
// i (its window origin minus its offset), or the window. An overlay is placed against the window.
std::pair<ElementId, Point> Reference(const Tree& t, uint32_t i) {
  for (uint32_t c = i; c != kNoNode;) {
    if (t.at(c).flags & kFlagOverlay) break;
    uint32_t p = t.at(c).parent;
    if (p == kNoNode) break;
    const Node& pn = t.at(p);
    if (pn.flags & (kFlagScrollX | kFlagScrollY)) {
      return {pn.id, Point{pn.geo.window.x - pn.scroll_x, pn.geo.window.y - pn.scroll_y}};
    }
    c = p;
  }
  return {ElementId{}, Point{}};
}

}  // namespace

Color ColorTrack::Advance(Color target, const Motion& m, int64_t now_ms, bool instant) {
  if (!started_ || instant) {
    started_ = true;
    from_ = to_ = shown_ = target;
    progress_.Advance(1, m, now_ms, true);
    return target;
  }
  if (!(target == to_)) {
    // From wherever it is shown now, so a change mid-way never jumps.
    from_ = shown_;
    to_ = target;
    progress_.Advance(0, m, now_ms, true);
  }
  float p = progress_.Advance(1, m, now_ms, false);
  shown_ = p >= 1 && !progress_.running() ? to_ : MixOklab(from_, to_, p);
  return shown_;
}

El& El::Transition(uint32_t aspects, const Motion& motion) {
  if (aspects & ~kTransitionLayout) {
    ui_->transitions_.push_back(TransitionRequest{index_, aspects & ~kTransitionLayout, motion});
  }
  if (aspects & kTransitionLayout) {
    ui_->layout_requests_.push_back(LayoutRequest{index_, Id().value, motion});
  }
  return *this;
}

El& El::SharedIdentity(uint64_t group, const Motion& motion) {
  uint64_t key =
      HashBytes(std::string_view(reinterpret_cast<const char*>(&group), sizeof group), kSeedShared);
  ui_->layout_requests_.push_back(LayoutRequest{index_, key, motion});
  return *this;
}

void Ui::ApplyTransitions() {
  Tree& t = trees_[cur_];
  bool moving = false;
  for (const TransitionRequest& r : transitions_) {
    Node& n = t.at(r.node);
    StyleTransitionState& st = states_.Get<StyleTransitionState>(n.id, kStyleKey);
    const Motion& m = r.motion;
    const bool instant = reduced_motion_ && !m.non_motion;
    auto value = [&](AnimatedValue& v, float target) {
      float out = v.Advance(target, m, frame_ms_, instant);
      moving |= v.running();
      return out;
    };
    auto color = [&](ColorTrack& c, Color target) {
      Color out = c.Advance(target, m, frame_ms_, instant);
      moving |= c.running();
      return out;
    };
    if (r.aspects & kTransitionBackground) n.background = color(st.background, n.background);
    if (r.aspects & kTransitionBorder) {
      n.border_color = color(st.border_color, n.border_color);
      n.border_width = value(st.border_width, n.border_width);
    }
    if ((r.aspects & kTransitionTextColor) && (n.text.set & kSetColor)) {
      n.text.color = color(st.text_color, n.text.color);
    }
    if (r.aspects & kTransitionOpacity)
      n.opacity = std::clamp(value(st.opacity, n.opacity), 0.f, 1.f);
    if (r.aspects & kTransitionTransform) {
      n.transform.tx = value(st.tx, n.transform.tx);
      n.transform.ty = value(st.ty, n.transform.ty);
      n.transform.sx = value(st.sx, n.transform.sx);
      n.transform.sy = value(st.sy, n.transform.sy);
    }
    if (r.aspects & kTransitionSize) {
      // Only lengths in px have a value to move between; others restart the track.
      auto size = [&](AnimatedValue& v, Length& len) {
        if (len.unit == Length::Unit::kPx) {
          len.value = std::max(0.0f, value(v, len.value));
        } else {
          v = AnimatedValue{};
        }
      };
      size(st.width, n.layout.width);
      size(st.height, n.layout.height);
    }
    if (r.aspects & kTransitionShadow) {
      std::span<Shadow> shadows = t.MutableShadows(n);
      // A different number of shadows has nothing to pair with: it starts over.
      if (st.shadows.size() != shadows.size()) st.shadows.assign(shadows.size(), {});
      for (size_t k = 0; k < shadows.size(); ++k) {
        Shadow& s = shadows[k];
        StyleTransitionState::ShadowTrack& tr = st.shadows[k];
        s.x = value(tr.x, s.x);
        s.y = value(tr.y, s.y);
        s.blur = std::max(0.0f, value(tr.blur, s.blur));
        s.spread = value(tr.spread, s.spread);
        s.color = color(tr.color, s.color);
      }
    }
  }
  transitions_.clear();
  if (moving) scheduler_.RequestAnimationFrame();
}

void Ui::AfterLayout() {
  Tree& t = trees_[cur_];
  if (layout_requests_.empty()) {
    layout_tracks_.clear();
    return;
  }
  std::stable_sort(layout_requests_.begin(), layout_requests_.end(),
                   [](const LayoutRequest& a, const LayoutRequest& b) { return a.node < b.node; });
  // Each moved node's offset from its laid-out box (x, y) and size change (w, h).
  struct Delta {
    uint32_t node;
    Rect d;
  };
  std::vector<Delta> deltas;
  bool moving = false;
  uint32_t last_node = kNoNode;
  for (const LayoutRequest& r : layout_requests_) {
    if (r.node == last_node) continue;  // one box motion per element: its first request
    last_node = r.node;
    const Node& n = t.at(r.node);
    auto [scroller, origin] = Reference(t, r.node);
    Rect target{n.geo.window.x - origin.x, n.geo.window.y - origin.y, n.geo.window.w,
                n.geo.window.h};
    auto [it, fresh] = layout_tracks_.try_emplace(r.key);
    LayoutTrack& tr = it->second;
    if (!fresh && tr.claimed_frame == frame_number_) continue;  // the first claimant wins
    if (!fresh && tr.scroller != scroller) {
      // Into another space: keep the window position it was shown at.
      tr.x.Shift(tr.origin.x - origin.x);
      tr.y.Shift(tr.origin.y - origin.y);
    }
    tr.claimed_frame = frame_number_;
    tr.scroller = scroller;
    tr.origin = origin;
    const bool instant = reduced_motion_ && !r.motion.non_motion;
    Rect shown{tr.x.Advance(target.x, r.motion, frame_ms_, instant),
               tr.y.Advance(target.y, r.motion, frame_ms_, instant),
               std::max(0.0f, tr.w.Advance(target.w, r.motion, frame_ms_, instant)),
               std::max(0.0f, tr.h.Advance(target.h, r.motion, frame_ms_, instant))};
    moving |= tr.x.running() || tr.y.running() || tr.w.running() || tr.h.running();
    if (!(shown == target)) {
      deltas.push_back(Delta{r.node, Rect{shown.x - target.x, shown.y - target.y,
                                          shown.w - target.w, shown.h - target.h}});
    }
  }
  layout_requests_.clear();
  std::erase_if(layout_tracks_,
                [&](const auto& kv) { return kv.second.claimed_frame != frame_number_; });
  if (moving) scheduler_.RequestAnimationFrame();
  if (deltas.empty()) return;

  // Move the boxes, and every descendant with its ancestor (nodes follow their parents in index
  // order). Overlays are placed against the window and do not follow.
  const uint32_t first = deltas.front().node;
  layout_shift_.assign(t.size(), Point{});
  size_t k = 0;
  for (uint32_t i = first; i < t.size(); ++i) {
    Node& n = t.at(i);
    Point s{};
    if (n.parent != kNoNode && n.parent >= first && !(n.flags & kFlagOverlay)) {
      s = layout_shift_[n.parent];
    }
    if (k < deltas.size() && deltas[k].node == i) {
      const Rect& d = deltas[k++].d;
      n.geo.x += d.x;
      n.geo.y += d.y;
      n.geo.w += d.w;
      n.geo.h += d.h;
      n.geo.window.w += d.w;
      n.geo.window.h += d.h;
      s.x += d.x;
      s.y += d.y;
    }
    n.geo.window.x += s.x;
    n.geo.window.y += s.y;
    layout_shift_[i] = s;
  }
}

}  // namespace zuvi::gui
