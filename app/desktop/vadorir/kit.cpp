#include "app/desktop/vadorir/kit.h"

#include <algorithm>
#include <numbers>
#include <string>

#include "app/desktop/vadorir/fatal.h"
#include "gui/painter.h"

namespace zuvi::vadorir {

std::pair<gui::Color, gui::Color> Kit::Gradient(std::string_view name) const {
  std::string base = "gradient-" + std::string(name);
  return {Color(base + "-from"), Color(base + "-to")};
}

std::vector<Shadow> Kit::Shadows(std::string_view style) const {
  std::vector<Shadow> layers = ShadowLayers(Dark, style);
  std::string prefix = "shadow-" + std::string(style) + "-";
  for (size_t i = 0; i < layers.size(); ++i) layers[i].Color = Color(prefix + std::to_string(i));
  return layers;
}

void Kit::AddShadows(gui::El& el, std::string_view style) const {
  for (const Shadow& s : Shadows(style)) {
    el.Shadow(gui::Shadow{s.X, s.Y, s.Blur, s.Spread, s.Color, s.Inset});
  }
}

gui::Theme Kit::Theme() const {
  gui::Theme t;
  t.dark = Dark;
  t.font_family = std::string(kUiFamily);
  t.font_size = vadorir::Typography("body-regular").Size;
  t.background = Color("background-full");
  t.text_color = Color("text-primary");
  t.muted_text = Color("text-secondary");
  t.surface = Color("background-primary-default");
  t.surface_hover = Color("background-primary-hover");
  t.surface_pressed = Color("background-primary-active");
  t.border = Color("border-button-default");
  t.focus_ring = gui::FocusRing{Color("border-focus-ring"), 2, 2, -1};
  t.accent = Color("accent-500");
  t.accent_hover = Color("accent-600");
  t.accent_pressed = Color("accent-800");
  t.text_on_accent = Color("text-on-accent");
  t.inactive_accent = Color("native-inactive-accent");
  t.danger = Color("text-error-primary");
  t.success = Color("notification-success-foreground");
  t.warning = Color("status-yellow-text");
  t.radius = Geometry("input", "medium").Radius;
  t.selection = Color("native-selection");
  t.inverse = Color("native-inverse");
  t.inverse_text = Color("native-inverse-text");
  t.scrollbar = Color("native-scrollbar");
  t.scrollbar_width = 4;
  return t;
}

void Kit::Apply(gui::Ui& ui) const {
  // Menus and text-editing menus are always drawn inside the window by the framework.
  ui.theme() = Theme();
}

void DressType(gui::El& el, std::string_view style) {
  if (style.size() > 4 && style.starts_with("text-")) style.remove_prefix(5);
  const TypeStyle& t = Typography(style);
  el.FontFamily(kUiFamily)
      .FontSize(t.Size)
      .FontWeight(t.Weight)
      .LineHeight(t.LineHeight)
      .LetterSpacing(t.LetterSpacing);
}

gui::El Kit::Text(gui::Ui& ui, std::string_view text, std::string_view style) const {
  gui::El el = ui.Text(text);
  el.TextColor(Color("text-primary"));
  DressType(el, style);
  return el;
}

gui::El Kit::IconEl(gui::Ui& ui, std::string_view name, float size, gui::Key key) const {
  gui::El el = ui.Image(IconSVG(name), key);
  el.Size(size, size).Shrink(0).AccessibilityHidden();
  return el;
}

gui::Color AnimateColor(gui::Ui& ui, gui::El& el, std::string_view key, gui::Color target,
                        const gui::Motion& motion, bool instant) {
  gui::ColorTrack& t = el.State<gui::ColorTrack>(key);
  gui::Color c = t.Advance(target, motion, ui.FrameTime(),
                           instant || (ui.ReducedMotion() && !motion.non_motion));
  if (t.running()) ui.RequestAnimationFrame();
  return c;
}

gui::El Kit::Spinner(gui::Ui& ui, float size, gui::Color color, gui::Key key) const {
  gui::El el = ui.Box(key);
  float turn = 0;
  if (!ui.ReducedMotion()) {
    turn = float(ui.FrameTime() % 900) / 900.0f;
    ui.RequestFrameAfter(16);
  }
  el.Size(size, size)
      .Shrink(0)
      .PassThrough()
      .AccessibilityHidden()
      .Paint([turn, color](gui::Painter& p, gui::Size s) {
        constexpr float kPi = std::numbers::pi_v<float>;
        float r = std::min(s.w, s.h) / 2;
        float w = std::max(1.5f, r * 0.22f);
        gui::StrokeStyle track{w, AlphaScaled(color, 0.25f), true};
        p.Arc(s.w / 2, s.h / 2, r - w / 2, 0, 2 * kPi).Stroke(track);
        gui::StrokeStyle head{w, color, true};
        float a0 = turn * 2 * kPi;
        p.Arc(s.w / 2, s.h / 2, r - w / 2, a0, a0 + 0.8f * kPi).Stroke(head);
      });
  return el;
}

}  // namespace zuvi::vadorir
