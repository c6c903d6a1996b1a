// The base kit's slider: a 100-pixel track with a gradient fill, a round thumb that grows under
// the pointer and while dragged, and a value bubble above the thumb.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/kit.h"
#include "gui/painter.h"
#include "gui/slider.h"

namespace zuvi::vadorir {
namespace {

constexpr gui::CubicBezier kPoseEase{0.25f, 0.1f, 0.25f, 1};

gui::Color Brightened(gui::Color c) {
  auto up = [](uint8_t v) { return uint8_t(std::min(255.0, std::round(v * 1.1))); };
  return gui::Color{up(c.r), up(c.g), up(c.b), c.a};
}

// The bubble's tip: a square turned 45 degrees whose two lower edges carry the border.
gui::PaintFn PaintTip(gui::Color fill, gui::Color edge) {
  return [fill, edge](gui::Painter& p, gui::Size s) {
    float cx = s.w / 2, cy = s.h / 2, h = 4 * std::sqrt(2.0f);
    p.MoveTo(cx, cy - h).LineTo(cx + h, cy).LineTo(cx, cy + h).LineTo(cx - h, cy).Close();
    p.Fill(fill);
    p.MoveTo(cx - h, cy).LineTo(cx, cy + h).LineTo(cx + h, cy);
    p.Stroke(gui::StrokeStyle{1, edge});
  };
}

}  // namespace

std::string FormatShortest(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  size_t e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  if (exp < -4 || exp >= 6) {
    std::string mant = s.substr(0, e);
    std::string digits = std::to_string(std::abs(exp));
    if (digits.size() < 2) digits.insert(0, "0");
    return mant + "e" + (exp < 0 ? "-" : "+") + digits;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

gui::El Kit::Slider(gui::Ui& ui, double* value, const SliderSpec& spec) const {
  if (value == nullptr) Fatal("vadorir: Slider requires Value");
  if (!(spec.Min < spec.Max)) Fatal("vadorir: Slider requires Max > Min");
  double step = spec.Step > 0 ? spec.Step : 1;
  gui::El slider;
  ui.Column().MinWidth(0).Gap(8).Children([&] {
    if (!spec.Label.empty() && !spec.LabelHidden) {
      ui.NextKey("label");
      Text(ui, spec.Label, "body-medium");
    }
    slider = gui::Slider(ui, *value, gui::SliderOptions{spec.Min, spec.Max, step, spec.Disabled},
                         "slider");
    slider.AutoDim(false).FocusRingOff().Height(32).Width(100).Padding(0);
    slider.AccessibleName(spec.Label);
    slider.AccessibleValueText(spec.Format ? spec.Format(*value) : FormatShortest(*value));
    if (!spec.ValueHidden) slider.Margin(gui::Insets{32, 0, 0, 0});
    if (spec.Disabled) slider.Opacity(0.5f);
    bool pressed = slider.Pressed() && !spec.Disabled;
    bool hovered = slider.Hovered();
    bool focused = slider.Focused();
    bool ring = slider.FocusVisible();
    float f = float(std::clamp((*value - spec.Min) / (spec.Max - spec.Min), 0.0, 1.0));
    slider.Children([&] {
      gui::El track = ui.Box("track");
      track.Absolute(0, 13, 0).Height(6).Radius(3).PassThrough();
      track.Background(Color(hovered ? "control-track-off-hover" : "control-track-off"));
      track.Shadow(gui::Shadow{0, 1, 1, 0, Color("slider-track-shadow"), true});
      track.Transition(gui::kTransitionColors | gui::kTransitionShadow,
                       gui::Motion::Tween(150, kPoseEase));

      gui::El fill = ui.Box("selected");
      fill.Absolute(0, 13).Width(gui::Pct(f * 100)).Height(6).Radius(3).PassThrough();
      gui::GradientStop stops[] = {{0, Color("accent-500")}, {1, Color("accent-600")}};
      fill.Gradient(stops, 90);
      fill.Shadow(gui::Shadow{0, 1, 0, 0, Color("slider-highlight"), true});
      fill.Shadow(gui::Shadow{0, 1, 2, 0, Color("slider-accent-shadow")});

      gui::El thumb = ui.Box("thumb");
      thumb.Absolute(gui::Pct(f * 100), 6).Size(20, 20).Radius(10).Center();
      thumb.Background(Color("control-indicator-background"));
      thumb.Border(1, Color("border-button-default"));
      if (!pressed) {
        thumb.Shadow(gui::Shadow{0, 2, 4, 0, Color("slider-thumb-shadow")});
        thumb.Shadow(gui::Shadow{0, 1, 0, 0, Color("slider-thumb-highlight"), true});
      }
      float scale = 1;
      if (thumb.Hovered() && !spec.Disabled) {
        thumb.Border(1, Color("border-button-hover"));
        scale = 1.05f;
      }
      if (pressed) {
        thumb.Border(1, Color("accent-500"));
        thumb.Shadow(gui::Shadow{0, 3, 8, 0, AlphaScaled(Color("accent-600"), 0.22f)});
        scale = 1.1f;
      }
      if (spec.Disabled) scale = 1;
      float s = ui.Animate(thumb, "scale", scale, gui::Motion::Tween(150, kPoseEase));
      thumb.Translate(-10, 0).Scale(s, s);
      if (ring) {
        gui::FocusRing fr = ui.theme().focus_ring;
        thumb.Paint([fr](gui::Painter& p, gui::Size sz) {
          float o = fr.offset + fr.width / 2;
          p.AddRoundedRect(gui::Rect{-o, -o, sz.w + 2 * o, sz.h + 2 * o}, gui::Corners::All(10 + o));
          p.Stroke(gui::StrokeStyle{fr.width, fr.color});
        });
      }
      thumb.Children([&] {
        bool lit = pressed || focused;
        gui::Color a = Color("accent-500"), b = Color("accent-600");
        if (lit) a = Brightened(a), b = Brightened(b);
        gui::GradientStop dot_stops[] = {{0, a}, {1, b}};
        ui.Box("dot").Size(8, 8).Radius(4).PassThrough().Gradient(dot_stops, 180).Shadow(
            gui::Shadow{0, 1, 0, 0, Color("slider-highlight"), true});
        if (spec.ValueHidden) return;
        std::string text = spec.Format ? spec.Format(*value) : FormatShortest(*value);
        gui::El bubble = ui.Row("bubble");
        // Sized from its text so that it never takes the thumb's narrow box as its limit.
        float width = std::max(32.0f, 16 + 2 + 7.0f * float(text.size()));
        bubble.Absolute(gui::Pct(50), {}, {}, 29).Height(28).Width(width).Padding(0, 8).Radius(8);
        bubble.Border(1, Color("border-button-default")).Background(Color("background-primary-default"));
        bubble.Center().PassThrough();
        float half = width / 2;
        if (lit) {
          bubble.Translate(-half, -2);
          AddShadows(bubble, "dropdown");
        } else {
          bubble.Translate(-half, 0);
          AddShadows(bubble, "xs");
        }
        bubble.Children([&] {
          ui.NextKey("value");
          Text(ui, text, "caption-1-medium").SingleLine().Shrink(0);
          gui::El tip = ui.Box("arrow");
          tip.Absolute(gui::Pct(50), {}, {}, -6.5f).Size(12, 12).Translate(-6, 0).PassThrough();
          tip.Paint(PaintTip(Color("background-primary-default"), Color("border-button-default")));
        });
      });
    });
  });
  return slider;
}

}  // namespace zuvi::vadorir
