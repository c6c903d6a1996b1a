// El::Presence and the replay of removed presence elements.
#include "gui/presence.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "gui/ui.h"

namespace zuvi::gui {
namespace {

// Flags a replayed node must not keep: nothing in a leaving subtree takes input or focus.
constexpr uint32_t kLiveFlags = kFlagClickable | kFlagFocusable | kFlagAutofocus | kFlagFocusGroup |
                                kFlagWheel | kFlagModal | kFlagDragRegion | kFlagMaximizeButton;

void Inert(Node& n) {
  n.flags = (n.flags & ~kLiveFlags) | kFlagPassThrough | kFlagNoEscape | kFlagAccessHidden;
  n.painter = kNoNode;  // the callback may refer to what the view has since dropped
}

void Pose(Node& n, const PresenceEntry& e) {
  n.opacity = std::clamp(n.opacity * e.opacity.value(), 0.0f, 1.0f);
  n.transform.tx += e.x.value();
  n.transform.ty += e.y.value();
  n.transform.sx *= e.scale.value();
  n.transform.sy *= e.scale.value();
  n.blur = std::max(0.0f, n.blur + e.blur.value());
}

// Moves e toward pose `to`; returns whether it is still moving. Under reduced motion nothing
// moves (offset and scale stay at rest) and the fade runs only for a non-motion spec.
bool Advance(PresenceEntry& e, const PresencePose& to, const Motion& m, int64_t now_ms,
             bool reduced, bool instant) {
  bool move_instant = instant || reduced;
  bool fade_instant = instant || (reduced && !m.non_motion);
  const PresencePose rest;
  const PresencePose& place = reduced && !instant ? rest : to;
  e.opacity.Advance(to.opacity, m, now_ms, fade_instant);
  e.x.Advance(place.x, m, now_ms, move_instant);
  e.y.Advance(place.y, m, now_ms, move_instant);
  e.scale.Advance(place.scale, m, now_ms, move_instant);
  e.blur.Advance(place.blur, m, now_ms, move_instant);
  return e.opacity.running() || e.x.running() || e.y.running() || e.scale.running() ||
         e.blur.running();
}

}  // namespace

El& El::Presence(const PresenceSpec& spec) {
  ui_->presence_requests_.push_back(PresenceRequest{index_, spec});
  return *this;
}

bool Ui::Exiting(ElementId id) const {
  auto it = presence_.find(id);
  return it != presence_.end() && it->second.exiting;
}

void Ui::ApplyPresence() {
  if (presence_requests_.empty() && presence_.empty()) return;
  Tree& cur = trees_[cur_];
  const Tree& prev = trees_[cur_ ^ 1];
  bool moving = false;

  for (const PresenceRequest& r : presence_requests_) {
    Node& n = cur.at(r.node);
    auto [it, fresh] = presence_.try_emplace(n.id);
    PresenceEntry& e = it->second;
    if (!fresh && e.built_frame == frame_number_) continue;  // asked twice: posed once
    if (fresh) Advance(e, r.spec.enter, r.spec.enter_motion, frame_ms_, false, true);
    e.spec = r.spec;
    e.exiting = false;
    e.built_frame = frame_number_;
    e.base_opacity = n.opacity;
    e.base_blur = n.blur;
    e.base_transform = n.transform;
    moving |= Advance(e, PresencePose{}, r.spec.enter_motion, frame_ms_, reduced_motion_, false);
    Pose(n, e);
  }
  presence_requests_.clear();

  // Elements the view no longer builds, in the last tree's order, so that a replay placed after
  // another replayed sibling finds it.
  std::vector<std::pair<uint32_t, ElementId>> gone;
  for (auto it = presence_.begin(); it != presence_.end();) {
    if (it->second.built_frame == frame_number_) {
      ++it;
      continue;
    }
    uint32_t at = prev.Find(it->first);
    // Not drawn last frame, or built now without asking for presence (or inside another replay).
    if (at == kNoNode || cur.Find(it->first) != kNoNode) {
      it = presence_.erase(it);
      continue;
    }
    gone.emplace_back(at, it->first);
    ++it;
  }
  std::sort(gone.begin(), gone.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [at, id] : gone) {
    PresenceEntry& e = presence_.at(id);
    e.exiting = true;
    if (uint32_t inside = cur.Find(id); inside != kNoNode) {
      // Replayed inside a leaving ancestor just now: it plays its own exit there (and once that
      // ends, keeps the last pose the copy carries).
      if (!Advance(e, e.spec.exit, e.spec.exit_motion, frame_ms_, reduced_motion_, false)) {
        presence_.erase(id);
        continue;
      }
      Node& g = cur.at(inside);
      g.opacity = e.base_opacity;
      g.blur = e.base_blur;
      g.transform = e.base_transform;
      Pose(g, e);
      moving = true;
      continue;
    }
    const Node& old = prev.at(at);
    uint32_t parent = old.parent == kNoNode ? kNoNode : cur.Find(prev.at(old.parent).id);
    if (parent == kNoNode ||
        !Advance(e, e.spec.exit, e.spec.exit_motion, frame_ms_, reduced_motion_, false)) {
      presence_.erase(id);  // the parent went too, or the exit has ended
      continue;
    }
    // After the nearest earlier sibling that is still there (built, or replayed just now).
    uint32_t after = kNoNode;
    for (uint32_t s = prev.at(old.parent).first_child; s != at && s != kNoNode;
         s = prev.at(s).next_sibling) {
      uint32_t c = cur.Find(prev.at(s).id);
      if (c != kNoNode && cur.at(c).parent == parent) after = c;
    }
    uint32_t copy = cur.CopySubtree(prev, at, parent, after);
    for (uint32_t i = copy; i < cur.size(); ++i) Inert(cur.at(i));
    Node& g = cur.at(copy);
    g.opacity = e.base_opacity;
    g.blur = e.base_blur;
    g.transform = e.base_transform;
    Pose(g, e);
    moving = true;
  }
  if (moving) scheduler_.RequestAnimationFrame();
}

}  // namespace zuvi::gui
