#include "app/desktop/internal/stackui/tick.h"

namespace zuvi::stackui {

std::vector<quickpanel::Display> PointerSampler::Displays() {
  return displays_ != nullptr ? displays_->Displays() : std::vector<quickpanel::Display>{};
}

Pointer PointerSampler::Sample(const std::vector<quickpanel::Display>& displays) {
  Pointer out;
  if (placement_ == nullptr) return out;
  auto [anchor, ok] = placement_->CapturePlacement("cursor", quickpanel::Target{});
  if (!ok || !anchor.HasCursor) return out;
  if (anchor.Logical) {
    out.at = anchor.Cursor;
  } else if (auto p = quickpanel::PhysicalPointToDIP(anchor.Cursor.X, anchor.Cursor.Y,
                                                     anchor.Monitors, displays)) {
    out.at = p->At;
  }
  if (anchor.HasWindow && anchor.Window.Width > 0 && anchor.Window.Height > 0) {
    if (auto r =
            quickpanel::PhysicalRectToDIP(anchor.Window.X, anchor.Window.Y, anchor.Window.Width,
                                          anchor.Window.Height, anchor.Monitors, displays)) {
      if (r->Area.Width > 0 && r->Area.Height > 0) out.anchor = r->Area;
    }
  }
  return out;
}

TickWork OverlayTick(OverlayState& state, PointerSampler& sampler, int64_t tick, int64_t now_ms,
                     bool reduce_motion) {
  TickWork w;
  const bool fast = state.NeedsFastTick(now_ms, reduce_motion);
  if (state.mode() == DisplayMode::kCursorStack) {
    const std::vector<quickpanel::Display> displays = sampler.Displays();
    const Pointer p = sampler.Sample(displays);
    if (p.at) w.place = state.NextBounds(p.at, p.anchor, displays);
  }
  w.redraw = fast || tick % kRedrawEveryTicks == 0;
  return w;
}

}  // namespace zuvi::stackui
