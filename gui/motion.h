// Animated values keyed by element and track name: cubic Bezier tweens and springs (mass,
// stiffness, damping, rest precision), stepped by the frame clock. Animations ask for the next
// frame while they run; nothing starts a timer or a thread. Under reduced motion a value jumps to
// its target, unless the motion is marked non-motion (a colour or opacity change), which still
// animates.
//
//   float x = ui.Animate(card, "x", open ? 240.0f : 0.0f, gui::Motion::SpringTo({}));
//   card.Translate(x, 0);
//
// Thread safety: as Ui (UI thread, inside the view function).
#pragma once

#include <cstdint>

namespace zuvi::gui {

// A CSS-style timing curve from (0,0) to (1,1) through the two control points.
struct CubicBezier {
  float x1 = 0.25f, y1 = 0.1f, x2 = 0.25f, y2 = 1;
  // The curve's y at progress x in [0, 1] (x outside is clamped).
  float Eval(float x) const;
};

inline constexpr CubicBezier kEase{0.25f, 0.1f, 0.25f, 1};
inline constexpr CubicBezier kEaseOut{0, 0, 0.58f, 1};
inline constexpr CubicBezier kEaseInOut{0.42f, 0, 0.58f, 1};
inline constexpr CubicBezier kLinear{0, 0, 1, 1};

struct Spring {
  float mass = 1;
  float stiffness = 170;
  float damping = 26;
  // At rest when both the distance to the target and the speed (per second) are below this.
  float rest_precision = 0.01f;
};

struct Motion {
  enum class Kind : uint8_t { kTween, kSpring };
  Kind kind = Kind::kTween;
  int64_t duration_ms = 200;  // tweens
  CubicBezier curve = kEaseOut;
  gui::Spring spring;
  // An appearance change (colour, opacity) rather than movement: it animates under reduced motion.
  bool non_motion = false;

  static Motion Tween(int64_t duration_ms, CubicBezier curve = kEaseOut) {
    Motion m;
    m.duration_ms = duration_ms;
    m.curve = curve;
    return m;
  }
  static Motion SpringTo(gui::Spring s) {
    Motion m;
    m.kind = Kind::kSpring;
    m.spring = s;
    return m;
  }
  Motion& NonMotion(bool on = true) {
    non_motion = on;
    return *this;
  }
};

// The state of one animated value. Advance moves it to `now_ms` toward its target; the first call
// for a value starts it at the target.
class AnimatedValue {
 public:
  // Returns the value at now_ms for target under motion m (instant: jump to the target).
  float Advance(float target, const Motion& m, int64_t now_ms, bool instant);
  bool running() const { return running_; }
  float value() const { return value_; }
  // Moves the value, its target and its start by d (the same place in a shifted space).
  void Shift(float d) {
    value_ += d;
    target_ += d;
    from_ += d;
  }

 private:
  void StepSpring(const gui::Spring& s, float dt_s);

  bool started_ = false;
  bool running_ = false;
  float value_ = 0;
  float velocity_ = 0;  // per second (springs)
  float target_ = 0;
  float from_ = 0;        // tweens
  int64_t start_ms_ = 0;  // tweens
  int64_t last_ms_ = 0;   // springs
  float carry_s_ = 0;     // springs: time not yet integrated
};

}  // namespace zuvi::gui
