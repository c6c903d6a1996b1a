// The stack window's state between its threads: the snapshot shown, the style and the cat, read
// by the per-frame view and written by the signal handler; and the UI thread's bookkeeping of the
// bounds given to the window, the control bar's input region and the closing hold.
//
// Thread safety: Apply, View and NeedsFastTick take the state's lock and may be called from any
// thread; the rest is UI-thread only.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "app/desktop/internal/quickpanel/placement.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "app/desktop/internal/stackui/pixel_cat.h"
#include "app/desktop/internal/stackui/placement.h"
#include "app/desktop/internal/stackui/role.h"
#include "gui/window_desc.h"

namespace zuvi::stackui {

// How long a completed session's overlay stays to show it before the window goes.
inline constexpr int64_t kCompletionHoldMs = 550;
inline constexpr int64_t kTickMs = 33;
inline constexpr int64_t kRedrawEveryTicks = 18;

enum class SignalOutcome {
  kShow,          // the snapshot is on; place the window again and redraw
  kHoldThenQuit,  // the completion shows, then the window goes after kCompletionHoldMs
  kQuit,          // the window goes now
  kIgnored,       // the window is already closing
};

// Where the window is and how big, in device-independent pixels.
struct Bounds {
  int64_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Bounds&) const = default;
};

class OverlayState {
 public:
  OverlayState(stackhelper::Snapshot initial, DisplayMode mode, int64_t now_ms);

  // A signal of the role's handler; mode is the style chosen for its snapshot.
  SignalOutcome Apply(const Signal& signal, DisplayMode mode, int64_t now_ms);
  bool closing() const { return closing_; }

  struct ViewInputs {
    DisplayMode mode;
    stackhelper::Snapshot snapshot;
    CatFrame cat;
  };
  ViewInputs View(int64_t now_ms, bool reduce_motion) const;
  bool NeedsFastTick(int64_t now_ms, bool reduce_motion) const;
  DisplayMode mode() const;

  // The bounds for the style and the snapshot at the pointer (cursor stack) or below the anchor
  // (control bar); none when nothing changed since the last ones. An unresolvable position keeps
  // the last one.
  std::optional<Bounds> NextBounds(std::optional<quickpanel::Point> pointer,
                                   const std::optional<quickpanel::Rect>& anchor,
                                   const std::vector<quickpanel::Display>& displays);
  // The bounds the window was opened with.
  void Placed(Bounds b) { last_ = b; }
  // The input region for the bar's rectangle (whole pixels covering it); none when it did not
  // change, is empty, or the window shows the card stack.
  std::optional<gui::RegionRect> BarRegion(float x, float y, float w, float h);
  // The card stack takes no input: the bar rectangle is forgotten.
  void ForgetBar() { last_bar_.reset(); }

 private:
  mutable std::mutex mu_;
  stackhelper::Snapshot snap_;  // guarded by mu_
  DisplayMode mode_;            // guarded by mu_
  CatAnimator cat_;             // guarded by mu_
  // UI thread.
  bool closing_ = false;
  Bounds last_{};
  std::optional<std::array<float, 4>> last_bar_;
};

}  // namespace zuvi::stackui
