#include "app/desktop/internal/desktopui/workspaces/history/transitions.h"

namespace zuvi::desktopui::history {
namespace {

constexpr int64_t kLayoutSwitchMs = 230;
constexpr int64_t kScopeShiftMs = 165;
constexpr int64_t kRefineFadeMs = 115;
constexpr int64_t kStaleFadeMs = 140;
constexpr float kStaleOpacity = 0.78f;

void Jump(gui::Ui& ui, const gui::El& el, std::string_view track, float to) {
  ui.Animate(el, track, to, gui::Motion::Tween(0));
}

}  // namespace

LayoutSwitch ApplyLayoutSwitch(gui::Ui& ui, gui::El& el, std::string_view layout) {
  LayoutSwitchState& st = el.State<LayoutSwitchState>("v3-switch");
  bool reduced = ui.ReducedMotion();
  if (!st.initialized) {
    st.initialized = true;
    st.last_layout = layout;
    Jump(ui, el, "v3-p", 1);
  } else if (layout != st.last_layout) {
    if (reduced) {
      Jump(ui, el, "v3-p", 1);
    } else {
      st.dir = layout == "grid" ? 1.0f : -1.0f;
      Jump(ui, el, "v3-p", 0);
    }
    st.last_layout = layout;
  }
  float p =
      ui.Animate(el, "v3-p", 1, gui::Motion::Tween(reduced ? 0 : kLayoutSwitchMs, kSettleCurve));
  if (p < 0.999f) {
    el.Translate((1 - p) * 28 * st.dir, 0);
    el.Opacity(0.55f + 0.45f * p);
  }
  return {p, st.dir};
}

ResultsTransition ApplyResultsTransition(gui::Ui& ui, gui::El& el, std::string_view key, bool empty,
                                         std::string_view last_result_kind, bool dim) {
  ResultsTransitionState& st = el.State<ResultsTransitionState>("results-transition");
  bool reduced = ui.ReducedMotion();
  if (!st.initialized) {
    st.initialized = true;
    st.last_key = key;
    st.was_empty = empty;
    Jump(ui, el, "res-p", 1);
    Jump(ui, el, "stale-a", 1);
  } else if (key != st.last_key) {
    st.scope_shift =
        empty != st.was_empty || last_result_kind == "scope" || last_result_kind == "cold";
    st.was_empty = empty;
    st.last_key = key;
    Jump(ui, el, "res-p", reduced ? 1 : 0);
  }
  gui::Motion m = st.scope_shift ? gui::Motion::Tween(kScopeShiftMs, kSettleCurve)
                                 : gui::Motion::Tween(kRefineFadeMs, gui::kEaseOut).NonMotion();
  if (reduced) m = gui::Motion::Tween(0);
  float p = ui.Animate(el, "res-p", 1, m);
  float stale = ui.Animate(el, "stale-a", dim ? kStaleOpacity : 1,
                           gui::Motion::Tween(kStaleFadeMs, gui::kEaseOut).NonMotion());
  if (st.scope_shift && p < 0.999f) el.Translate(0, (1 - p) * 4);
  float opacity = stale * (st.scope_shift ? 0.68f + 0.32f * p : 0.88f + 0.12f * p);
  if (opacity < 0.999f) el.Opacity(opacity);
  return {p, stale, st.scope_shift};
}

}  // namespace zuvi::desktopui::history
