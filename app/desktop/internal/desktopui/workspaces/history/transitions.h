// The history workspace's two timed transitions, kept as element-local state of the element they
// move: the slide between list and grid, and the settling of a new result set (with the dimming
// of results about to be replaced). Their first frame plays nothing.
//
// Thread safety: UI thread, inside the view function.
#pragma once

#include <string>
#include <string_view>

#include "gui/motion.h"
#include "gui/ui.h"

namespace zuvi::desktopui::history {

inline constexpr gui::CubicBezier kSettleCurve{0.22f, 1, 0.36f, 1};
inline constexpr gui::CubicBezier kRevealCurve{0.32f, 0.72f, 0, 1};

struct LayoutSwitchState {
  bool initialized = false;
  std::string last_layout;
  float dir = 0;  // +1 after a switch to the grid, -1 after one to the list
};

struct LayoutSwitch {
  float p = 1;
  float dir = 0;
};
// Advances the slide of el for this frame's layout and applies it to el.
LayoutSwitch ApplyLayoutSwitch(gui::Ui& ui, gui::El& el, std::string_view layout);

struct ResultsTransitionState {
  bool initialized = false;
  std::string last_key;
  bool was_empty = false;
  bool scope_shift = false;
};

struct ResultsTransition {
  float p = 1;
  float stale = 1;
  bool scope_shift = false;
};
// key: identifies the result set on screen; last_result_kind: how it relates to the one before;
// dim: results about to be replaced are on screen.
ResultsTransition ApplyResultsTransition(gui::Ui& ui, gui::El& el, std::string_view key, bool empty,
                                         std::string_view last_result_kind, bool dim);

}  // namespace zuvi::desktopui::history
