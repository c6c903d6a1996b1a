// Checkboxes and switches of the base kit.
#include <string>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/kit.h"
#include "gui/painter.h"

namespace zuvi::vadorir {
namespace {

constexpr gui::CubicBezier kCheckDraw{0.65f, 0, 0.35f, 1};
constexpr gui::CubicBezier kThumbEase{0.25f, 0.1f, 0.25f, 1};

// Paints the framework's focus ring around a box of the painted size.
void PaintRing(gui::Painter& p, gui::Size s, const gui::FocusRing& ring, float radius) {
  float o = ring.offset + ring.width / 2;
  p.AddRoundedRect(gui::Rect{-o, -o, s.w + 2 * o, s.h + 2 * o}, gui::Corners::All(radius + o));
  p.Stroke(gui::StrokeStyle{ring.width, ring.color});
}

// The check mark path in a 16-unit square scaled by s, trimmed to the fraction [0, t].
void PaintCheck(gui::Painter& p, float s, float t, gui::Color color) {
  if (t <= 0) return;
  // The mark as a polyline: the short leg, the rounded corner, the long leg.
  struct P {
    float x, y;
  };
  std::vector<P> pts = {{4, 7.7002f}, {6.64645f, 10.3466f}};
  for (int i = 1; i <= 8; ++i) {  // cubic (6.64645,10.3466) (6.84171,10.5419) (7.15829,10.5419)
    float u = float(i) / 8, v = 1 - u;  // (7.35355,10.3466)
    pts.push_back({v * v * v * 6.64645f + 3 * v * v * u * 6.84171f + 3 * v * u * u * 7.15829f +
                       u * u * u * 7.35355f,
                   v * v * v * 10.3466f + 3 * v * v * u * 10.5419f + 3 * v * u * u * 10.5419f +
                       u * u * u * 10.3466f});
  }
  pts.push_back({12, 5.7002f});
  float total = 0;
  for (size_t i = 1; i < pts.size(); ++i) total += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
  float left = total * std::min(t, 1.0f);
  p.MoveTo(pts[0].x * s, pts[0].y * s);
  for (size_t i = 1; i < pts.size() && left > 0; ++i) {
    float len = std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    float f = len <= left ? 1 : left / len;
    p.LineTo((pts[i - 1].x + (pts[i].x - pts[i - 1].x) * f) * s,
             (pts[i - 1].y + (pts[i].y - pts[i - 1].y) * f) * s);
    left -= len;
  }
  p.Stroke(gui::StrokeStyle{2 * s, color});
}

}  // namespace

gui::El Kit::Checkbox(gui::Ui& ui, bool* value, const CheckboxSpec& spec) const {
  if (value == nullptr) Fatal("vadorir: Checkbox requires Value");
  gui::El el = spec.Disabled ? ui.Button() : ui.Toggle(*value);
  return DressCheckbox(ui, el, *value, spec);
}

gui::El Kit::DressCheckbox(gui::Ui& ui, gui::El el, bool checked, const CheckboxSpec& spec) const {
  float side, gap;
  std::string_view type;
  if (spec.Size.empty() || spec.Size == "md" || spec.Size == "medium") {
    side = 16, gap = 8, type = "body-medium";
  } else if (spec.Size == "sm" || spec.Size == "small") {
    side = 14, gap = 6, type = "body-2-medium";
  } else {
    Fatal("vadorir: unsupported Checkbox size");
  }
  el.Disabled(spec.Disabled).AutoDim(false).FocusRingOff().AlignItems(gui::Align::kCenter).Gap(gap);
  el.Role(gui::Role::kCheckbox).AccessibleName(spec.Label).Checked(checked);
  el.Direction(gui::Direction::kRow);
  bool hover = el.Hovered() && !spec.Disabled;
  bool ring = el.FocusVisible();
  gui::FocusRing focus = ui.theme().focus_ring;
  el.Children([&] {
    gui::El box = ui.Box("box");
    box.Size(side, side).Shrink(0).Radius(4);
    if (checked) {
      gui::GradientStop stops[] = {{0, Color(hover ? "accent-400" : "accent-500")},
                                   {1, Color(hover ? "accent-500" : "accent-600")}};
      box.Gradient(stops, 180);
      box.Shadow(gui::Shadow{0, 2, 0, 0, Color("control-highlight"), true});
      box.Shadow(gui::Shadow{0, 0, 0, 1, Color("accent-500"), true});
    } else {
      box.Background(Color("background-primary-default"));
      box.Border(1, Color(hover ? "border-checkbox-hover" : "border-checkbox-default"));
      AddShadows(box, "xs");
    }
    if (spec.Disabled) box.Opacity(0.5f);
    if (ring) box.Paint([focus](gui::Painter& p, gui::Size s) { PaintRing(p, s, focus, 4); });
    if (checked) {
      box.Children([&] {
        gui::El glyph = ui.Box("glyph");
        glyph.Absolute(0, 0).Size(side, side).PassThrough().AccessibilityHidden();
        // Runs once from the glyph's first frame: 0 to 1 over 200 ms.
        int64_t& start = glyph.State<int64_t>("check-draw", ui.FrameTime());
        float t = std::clamp(float(ui.FrameTime() - start) / 200.0f, 0.0f, 1.0f);
        if (t < 1) ui.RequestAnimationFrame();
        float p = kCheckDraw.Eval(t);
        gui::Color mark = Color("checkbox-check");
        float s = side / 16;
        glyph.Paint([p, s, mark](gui::Painter& pt, gui::Size) { PaintCheck(pt, s, p, mark); });
      });
    }
    if (!spec.LabelHidden && !spec.Label.empty()) {
      ui.NextKey("label");
      Text(ui, spec.Label, type);
    }
  });
  return el;
}

gui::El Kit::Switch(gui::Ui& ui, bool* value, const SwitchSpec& spec) const {
  if (value == nullptr) Fatal("vadorir: Switch requires Value");
  float track_r, thumb_r, chip_r;
  if (spec.Shape.empty() || spec.Shape == "pill") {
    track_r = 12, thumb_r = 9, chip_r = 3.75f;
  } else if (spec.Shape == "rectangle") {
    track_r = 4.5f, thumb_r = 1.5f, chip_r = 0.75f;
  } else {
    Fatal("vadorir: unsupported Switch shape");
  }
  gui::El el = spec.Disabled ? ui.Button() : ui.Toggle(*value);
  bool on = *value;
  el.Disabled(spec.Disabled).AutoDim(false).FocusRingOff().AlignItems(gui::Align::kCenter).Gap(8);
  el.Role(gui::Role::kSwitch).AccessibleName(spec.Label).Checked(on);
  el.Direction(gui::Direction::kRow);
  bool ring = el.FocusVisible();
  gui::FocusRing focus = ui.theme().focus_ring;
  el.Children([&] {
    gui::El track = ui.Box("track");
    track.Size(42, 24).Shrink(0).Radius(track_r);
    if (on) {
      gui::GradientStop stops[] = {{0, Color("accent-500")}, {1, Color("accent-600")}};
      track.Gradient(stops, 180);
      track.Shadow(gui::Shadow{0, 1.5f, 0, 0, Color("control-highlight"), true});
      track.Shadow(gui::Shadow{0, 0, 0, 0.75f, Color("accent-500"), true});
    } else {
      track.Background(Color("control-track-off"));
    }
    if (spec.Disabled) track.Opacity(0.5f);
    if (ring) {
      track.Paint([focus, track_r](gui::Painter& p, gui::Size s) { PaintRing(p, s, focus, track_r); });
    }
    float x = ui.Animate(track, "thumb-x", on ? 21.0f : 3.0f, gui::Motion::Tween(200, kThumbEase));
    track.Children([&] {
      gui::El thumb = ui.Box("thumb");
      thumb.Absolute(x, 3).Size(18, 18).Radius(thumb_r).Center();
      gui::GradientStop t[] = {{0.43837f, Color("control-indicator-background")},
                               {1, Color("control-indicator-background-subtle")}};
      thumb.Gradient(t, 180);
      thumb.Shadow(gui::Shadow{0, 3, 3, 0, Color("switch-thumb-shadow")});
      thumb.Shadow(gui::Shadow{0, 0.75f, 0, 0, Color("switch-thumb-edge")});
      thumb.Children([&] {
        gui::El chip = ui.Box("chip");
        chip.Size(7.5f, 7.5f).Radius(chip_r).Shrink(0).PassThrough().AccessibilityHidden();
        chip.Border(0.375f, on ? Color("accent-600") : AlphaScaled(Color("border-button-default"), 0.5f));
        gui::GradientStop c[] = {
            {0.43837f, Color(on ? "switch-on-chip-start" : "switch-off-chip-start")},
            {1, Color(on ? "switch-on-chip-end" : "switch-off-chip-end")}};
        chip.Gradient(c, 0);
        chip.Shadow(gui::Shadow{0, 3, 3, 0, Color("switch-thumb-shadow")});
      });
    });
    if (!spec.LabelHidden && !spec.Label.empty()) {
      ui.NextKey("label");
      Text(ui, spec.Label, "body-medium");
    }
  });
  return el;
}

}  // namespace zuvi::vadorir
