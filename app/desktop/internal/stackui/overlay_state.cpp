#include "app/desktop/internal/stackui/overlay_state.h"

#include <cmath>

namespace zuvi::stackui {

OverlayState::OverlayState(stackhelper::Snapshot initial, DisplayMode mode, int64_t now_ms)
    : snap_(std::move(initial)), mode_(mode) {
  cat_.Record(snap_.LastEvent, now_ms);
}

SignalOutcome OverlayState::Apply(const Signal& signal, DisplayMode mode, int64_t now_ms) {
  if (closing_) return SignalOutcome::kIgnored;
  if (signal.close || !signal.snapshot.Active) {
    if (signal.snapshot.LastEvent != stackhelper::kEventCompleted) return SignalOutcome::kQuit;
    std::lock_guard lock(mu_);
    snap_ = signal.snapshot;
    closing_ = true;
    return SignalOutcome::kHoldThenQuit;
  }
  std::lock_guard lock(mu_);
  snap_ = signal.snapshot;
  mode_ = mode;
  cat_.Record(snap_.LastEvent, now_ms);  // the same event again restarts the reaction
  return SignalOutcome::kShow;
}

OverlayState::ViewInputs OverlayState::View(int64_t now_ms, bool reduce_motion) const {
  std::lock_guard lock(mu_);
  return {mode_, snap_, cat_.Frame(now_ms, reduce_motion)};
}

bool OverlayState::NeedsFastTick(int64_t now_ms, bool reduce_motion) const {
  std::lock_guard lock(mu_);
  return cat_.NeedsFastTick(now_ms, reduce_motion);
}

DisplayMode OverlayState::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

std::optional<Bounds> OverlayState::NextBounds(std::optional<quickpanel::Point> pointer,
                                               const std::optional<quickpanel::Rect>& anchor,
                                               const std::vector<quickpanel::Display>& displays) {
  DisplayMode mode;
  bool has_items;
  {
    std::lock_guard lock(mu_);
    mode = mode_;
    has_items = !snap_.Items.empty();
  }
  const Size size = WindowSize(mode, has_items);
  std::optional<quickpanel::Point> at;
  if (mode == DisplayMode::kControlBar) {
    at = ResolveControlBarPosition(size.Width, size.Height, anchor, displays);
  } else if (pointer) {
    at = ResolveCursorStackPosition(pointer->X, pointer->Y, size.Width, size.Height, displays);
  }
  Bounds next{last_.x, last_.y, size.Width, size.Height};
  if (at) {
    next.x = at->X;
    next.y = at->Y;
  }
  if (next == last_) return std::nullopt;
  last_ = next;
  return next;
}

std::optional<gui::RegionRect> OverlayState::BarRegion(float x, float y, float w, float h) {
  if (mode() != DisplayMode::kControlBar || !(w > 0) || !(h > 0)) return std::nullopt;
  const std::array<float, 4> r = {x, y, w, h};
  if (last_bar_ && *last_bar_ == r) return std::nullopt;
  last_bar_ = r;
  return gui::RegionRect{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                         static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

}  // namespace zuvi::stackui
