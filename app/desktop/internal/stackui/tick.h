// The overlay loop's work on each tick, apart from the window it moves: the displays and the
// pointer sampled through the platform, where the card stack goes next, and whether the tick
// draws a frame.
//
//   PointerSampler sampler(platform.get(), platform.get());
//   TickWork w = OverlayTick(state, sampler, tick, now_ms, reduce_motion);
//   if (w.place) window.SetBounds(*w.place);
//   if (w.redraw) window.Redraw();
//
// Thread safety: the UI thread (as OverlayState's bookkeeping); the sampler's platform is used
// from that thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/desktop/internal/quickpanel/platform.h"
#include "app/desktop/internal/stackui/overlay_state.h"

namespace zuvi::stackui {

// Where the pointer is, and the focused window's frame when the platform reports one, in
// device-independent pixels.
struct Pointer {
  std::optional<quickpanel::Point> at;
  std::optional<quickpanel::Rect> anchor;
};

// Reads the displays and the pointer; without a platform (none could be opened) it knows none.
// The platforms are borrowed and must outlive the sampler.
class PointerSampler {
 public:
  PointerSampler(quickpanel::PositionResolver* placement, quickpanel::DisplayLister* displays)
      : placement_(placement), displays_(displays) {}
  std::vector<quickpanel::Display> Displays();
  // The pointer through the platform's placement anchor, converted when it is physical.
  Pointer Sample(const std::vector<quickpanel::Display>& displays);

 private:
  quickpanel::PositionResolver* placement_;
  quickpanel::DisplayLister* displays_;
};

struct TickWork {
  std::optional<Bounds> place;  // the window's new bounds; none when they stay
  bool redraw = false;
};

// One tick (counted from 1): in cursor-stack mode the card stack follows the pointer; a frame is
// drawn while the cat animates and on every kRedrawEveryTicks-th tick.
TickWork OverlayTick(OverlayState& state, PointerSampler& sampler, int64_t tick, int64_t now_ms,
                     bool reduce_motion);

}  // namespace zuvi::stackui
