#include "gui/slider.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace zuvi::gui {
namespace {

// Digits after the decimal point of the shortest form of v (0 for integers; exponent forms count
// their negative exponent).
int Decimals(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v));
  if (ec != std::errc()) return 0;
  std::string_view s(buf, size_t(end - buf));
  int exp = 0;
  if (size_t e = s.find('e'); e != std::string_view::npos) {
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
    s = s.substr(0, e);
  }
  size_t dot = s.find('.');
  int frac = dot == std::string_view::npos ? 0 : int(s.size() - dot - 1);
  return std::max(0, frac - exp);
}

double Step(const SliderOptions& o) { return o.step > 0 ? o.step : 1; }

}  // namespace

double SliderSnap(double value, const SliderOptions& o) {
  if (!(o.max > o.min)) return o.min;
  double step = Step(o);
  double v = std::clamp(value, o.min, o.max);
  double k = std::round((v - o.min) / step);
  double out = o.min + k * step;
  if (out > o.max + 1e-12) out = o.min + std::floor((o.max - o.min) / step + 1e-9) * step;
  int dec = std::min(15, std::max(Decimals(step), Decimals(o.min)));
  double scale = std::pow(10.0, dec);
  out = std::round(out * scale) / scale;
  return std::clamp(out, o.min, o.max);
}

double SliderValueAt(float x, const Rect& b, const SliderOptions& o) {
  if (b.w <= 0) return o.min;
  double f = std::clamp(double(x - b.x) / double(b.w), 0.0, 1.0);
  if (o.rtl) f = 1 - f;
  return SliderSnap(o.min + f * (o.max - o.min), o);
}

El Slider(Ui& ui, double& value, const SliderOptions& o, Key key) {
  El el = ui.Button(key);
  el.Disabled(o.disabled).Role(Role::kSlider);
  if (o.disabled || !(o.max > o.min)) {
    el.AccessibleValue(float(value), float(o.min), float(o.max));
    return el;
  }
  double before = value;
  // The pointer held on the slider (a drag may leave its box) sets the value from its position.
  if (std::optional<Rect> b = el.Bounds(); b && el.PointerHeld()) {
    value = SliderValueAt(ui.PointerPosition().x, *b, o);
  }
  double step = Step(o);
  double page = std::max(step, (o.max - o.min) / 10);
  for (const KeyPress& k : el.KeyPresses()) {
    if (k.mods != kModNone) continue;
    double v = SliderSnap(value, o);
    switch (k.key) {
      case KeyCode::kLeft:
        v += o.rtl ? step : -step;
        break;
      case KeyCode::kRight:
        v += o.rtl ? -step : step;
        break;
      case KeyCode::kDown:
        v -= step;
        break;
      case KeyCode::kUp:
        v += step;
        break;
      case KeyCode::kPageDown:
        v -= page;
        break;
      case KeyCode::kPageUp:
        v += page;
        break;
      case KeyCode::kHome:
        v = o.min;
        break;
      case KeyCode::kEnd:
        v = o.max;
        break;
      default:
        continue;
    }
    value = SliderSnap(v, o);
  }
  if (value != before) ui.MarkChanged(el);
  el.AccessibleValue(float(value), float(o.min), float(o.max));
  return el;
}

}  // namespace zuvi::gui
