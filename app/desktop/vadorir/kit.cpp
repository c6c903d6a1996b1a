#include "app/desktop/vadorir/kit.h"

#include <algorithm>
#include <string>

#include "app/desktop/vadorir/fatal.h"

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
  t.text_color = Color("text-primary");
  t.focus_ring = gui::FocusRing{Color("border-focus-ring"), 2, 2, -1};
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
  el.Size(size, size).Shrink(0);
  return el;
}

gui::Color AnimateColor(gui::Ui& ui, const gui::El& el, std::string_view key, gui::Color target,
                        const gui::Motion& motion) {
  std::string k(key);
  auto channel = [&](const char* suffix, uint8_t v) {
    float f = ui.Animate(el, k + suffix, float(v), motion);
    return uint8_t(std::clamp(int(f + 0.5f), 0, 255));
  };
  return gui::Color{channel(".r", target.r), channel(".g", target.g), channel(".b", target.b),
                    channel(".a", target.a)};
}

}  // namespace zuvi::vadorir
