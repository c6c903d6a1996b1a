#include "gui/motion.h"

#include <algorithm>
#include <cmath>

#include "gui/ui.h"

namespace zuvi::gui {
namespace {

// Springs are integrated in fixed steps so that the path does not depend on the frame rate.
constexpr float kSpringStepS = 1.0f / 240.0f;
// A frame after a long pause does not replay more than this much spring time.
constexpr float kMaxSpringCatchUpS = 0.25f;

float Bezier(float a, float b, float t) {
  // One coordinate of the curve with end points 0 and 1 and control coordinates a and b.
  float u = 1 - t;
  return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

}  // namespace

float CubicBezier::Eval(float x) const {
  x = std::clamp(x, 0.0f, 1.0f);
  if (x == 0 || x == 1) return x;
  // Solve Bx(t) = x by bisection (monotone in t for x1, x2 in [0, 1]), then evaluate By(t).
  float lo = 0, hi = 1, t = x;
  for (int i = 0; i < 40; ++i) {
    float bx = Bezier(x1, x2, t);
    if (std::fabs(bx - x) < 1e-6f) break;
    if (bx < x) {
      lo = t;
    } else {
      hi = t;
    }
    t = (lo + hi) / 2;
  }
  return Bezier(y1, y2, t);
}

void AnimatedValue::StepSpring(const gui::Spring& s, float dt_s) {
  float mass = std::max(s.mass, 1e-4f);
  float force = -s.stiffness * (value_ - target_) - s.damping * velocity_;
  velocity_ += force / mass * dt_s;  // semi-implicit Euler: stable for stiff springs
  value_ += velocity_ * dt_s;
}

float AnimatedValue::Advance(float target, const Motion& m, int64_t now_ms, bool instant) {
  if (!started_ || instant) {
    started_ = true;
    running_ = false;
    value_ = target_ = target;
    velocity_ = 0;
    last_ms_ = start_ms_ = now_ms;
    carry_s_ = 0;
    return value_;
  }
  if (target != target_) {
    target_ = target;
    from_ = value_;
    start_ms_ = now_ms;
    if (!running_) {
      last_ms_ = now_ms;
      carry_s_ = 0;
    }
    running_ = true;
  }
  if (!running_) return value_;
  if (m.kind == Motion::Kind::kTween) {
    velocity_ = 0;  // a tween carries no speed into a later spring
    float p = m.duration_ms <= 0 ? 1.0f : float(now_ms - start_ms_) / float(m.duration_ms);
    if (p >= 1) {
      value_ = target_;
      running_ = false;
    } else {
      value_ = from_ + (target_ - from_) * m.curve.Eval(p);
    }
    return value_;
  }
  carry_s_ = std::min(carry_s_ + float(now_ms - last_ms_) / 1000.0f, kMaxSpringCatchUpS);
  last_ms_ = now_ms;
  while (carry_s_ >= kSpringStepS) {
    StepSpring(m.spring, kSpringStepS);
    carry_s_ -= kSpringStepS;
    if (std::fabs(value_ - target_) < m.spring.rest_precision &&
        std::fabs(velocity_) < m.spring.rest_precision) {
      // At rest: land exactly on the target.
      value_ = target_;
      velocity_ = 0;
      carry_s_ = 0;
      running_ = false;
      break;
    }
  }
  return value_;
}

float Ui::Animate(const El& element, std::string_view track, float target, const Motion& motion) {
  AnimatedValue& v = states_.Get<AnimatedValue>(element.Id(), track);
  bool instant = reduced_motion_ && !motion.non_motion;
  float value = v.Advance(target, motion, frame_ms_, instant);
  if (v.running()) scheduler_.RequestAnimationFrame();
  return value;
}

}  // namespace zuvi::gui
