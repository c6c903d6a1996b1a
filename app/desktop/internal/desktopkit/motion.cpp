#include <string>

#include "app/desktop/internal/desktopkit/easing.h"
#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {
namespace {

constexpr gui::Spring kSnappy{0.9f, 460, 34, 0.25f};
constexpr gui::Spring kShake{0.8f, 780, 22, 0.1f};
constexpr gui::CubicBezier kDetail{0.22f, 1, 0.36f, 1};

std::string K(std::string_view k, const char* suffix) { return std::string(k) + suffix; }

// Moves the track to v at once.
void Jump(gui::Ui& ui, gui::El& el, const std::string& track, float v) {
  el.State<gui::AnimatedValue>(track).Advance(v, gui::Motion::Tween(0), ui.FrameTime(), true);
}

struct ErrorShakeState {
  int seq = 0;
  bool active = false;
};

struct DetailSwitchState {
  bool initialized = false;
  std::string lastKey;
};

}  // namespace

MorphBox SnappyMorphBox(gui::Ui& ui, gui::El& el, std::string_view k, bool reset, MorphBox target) {
  bool& init = el.State<bool>(K(k, ".init"), false);
  if (!init || reset) {
    SeedSnappyMorphBox(ui, el, k, target);
    return target;
  }
  gui::Motion m = gui::Motion::SpringTo(kSnappy);
  return MorphBox{ui.Animate(el, K(k, ".w"), target.Width, m),
                  ui.Animate(el, K(k, ".h"), target.Height, m),
                  ui.Animate(el, K(k, ".r"), target.Radius, m)};
}

void SeedSnappyMorphBox(gui::Ui& ui, gui::El& el, std::string_view k, MorphBox box) {
  el.State<bool>(K(k, ".init"), false) = true;
  Jump(ui, el, K(k, ".w"), box.Width);
  Jump(ui, el, K(k, ".h"), box.Height);
  Jump(ui, el, K(k, ".r"), box.Radius);
}

float SnappyErrorShake(gui::Ui& ui, gui::El& el, std::string_view k, int seq, bool reset) {
  ErrorShakeState& s = el.State<ErrorShakeState>(K(k, ".state"), ErrorShakeState{seq, false});
  if (reset) {
    s = ErrorShakeState{seq, false};
    Jump(ui, el, K(k, ".x"), 0);
    return 0;
  }
  if (seq != s.seq) {
    s.seq = seq;
    s.active = true;
    Jump(ui, el, K(k, ".x"), 6);
  }
  if (!s.active) return 0;
  float x = ui.Animate(el, K(k, ".x"), 0, gui::Motion::SpringTo(kShake));
  if (x == 0) s.active = false;
  return x;
}

float DetailSwitchProgress(gui::Ui& ui, gui::El& el, std::string_view k, std::string_view detail,
                           bool immediate) {
  DetailSwitchState& s = el.State<DetailSwitchState>(K(k, ".state"));
  std::string track = K(k, ".p");
  if (!s.initialized) {
    s.initialized = true;
    s.lastKey.assign(detail);
    Jump(ui, el, track, 1);
  } else if (detail != s.lastKey) {
    Jump(ui, el, track, !s.lastKey.empty() && !detail.empty() && !immediate ? 0.0f : 1.0f);
    s.lastKey.assign(detail);
  }
  if (immediate) {
    Jump(ui, el, track, 1);
    return 1;
  }
  return ui.Animate(el, track, 1, gui::Motion::Tween(180, kDetail));
}

void ApplyDetailSwitchMotion(gui::El& el, float p) {
  if (p >= 0.999f) return;
  el.Translate(14 * (1 - p), 0).Opacity(0.45f + 0.55f * p);
}

void ApplyDetailFadeMotion(gui::El& el, float p) {
  if (p >= 0.999f) return;
  el.Opacity(0.72f + 0.28f * p);
}

void ApplyStaleDimming(gui::Ui& ui, gui::El& el, std::string_view k, bool stale) {
  float v = ui.Animate(el, K(k, ".stale"), stale ? 0.78f : 1.0f,
                       gui::Motion::Tween(140, kEaseOutCubic).NonMotion());
  if (v < 0.999f) el.Opacity(v);
}

gui::PresenceSpec SnappyMorphTransition() {
  gui::PresenceSpec p;
  p.enter = gui::PresencePose{0, 0, 0, 0.96f};
  p.exit = gui::PresencePose{0, 0, 0, 0.96f};
  p.enter_motion = gui::Motion::Tween(200, kDetail);
  p.exit_motion = gui::Motion::Tween(200, kDetail);
  return p;
}

void SnappyPressScale(gui::Ui& ui, gui::El& el, bool pressed) {
  if (ui.ReducedMotion()) return;
  float s = ui.Animate(el, "desktopkit.press", pressed ? 0.96f : 1.0f,
                       gui::Motion::Tween(110, kEaseOutCubic));
  el.Scale(s, s);
}

}  // namespace zuvi::desktopkit
