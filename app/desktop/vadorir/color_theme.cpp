#include "app/desktop/vadorir/color_theme.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/tokens.h"
#include "app/desktop/vadorir/tokens_gen.h"

namespace zuvi::vadorir {
namespace {

Scheme BuildDefault(bool dark) {
  Scheme s;
  for (const gen::ColorRow& r : gen::Colors()) {
    s[std::string(r.name)] = gui::Color::Rgba(dark ? r.dark : r.light);
  }
  for (const gen::GradientRow& g : gen::Gradients()) {
    std::string base = "gradient-" + std::string(g.name);
    s[base + "-from"] = gui::Color::Rgba(dark ? g.dark_from : g.light_from);
    s[base + "-to"] = gui::Color::Rgba(dark ? g.dark_to : g.light_to);
  }
  for (const auto& [style, layers] : ShadowTable(dark)) {
    for (size_t i = 0; i < layers.size(); ++i) {
      s["shadow-" + style + "-" + std::to_string(i)] = layers[i].Color;
    }
  }
  for (const gen::ControlColorRow& c : gen::ControlColors()) {
    s[std::string(c.name)] = gui::Color::Rgba(c.color);
  }
  s["background-dialog"] = s.at("background-full");
  s["background-popover"] = s.at("background-primary-default");
  s["text-on-accent"] = s.at("text-white");
  s["text-on-danger"] = s.at("text-white");
  s["dialog-backdrop"] = gui::Color{0, 0, 0, AlphaByte(NumberOf("dialog-backdrop-opacity"))};
  s["dock-background"] = AlphaScaled(s.at("background-primary-default"), 0.95f);
  s["dock-border"] = gui::Color::Rgba(0x0A0A0A17);
  s["dock-shadow-far"] = gui::Color::Rgba(0x0000001A);
  s["dock-shadow-near"] = gui::Color::Rgba(0x0000000F);
  s["drawer-shadow-inset"] = gui::Color::Rgba(0x00000029);
  s["drawer-shadow-edge"] = gui::Color::Rgba(0x0000001F);
  if (dark) {
    s["dock-background"] = gui::Color::Rgba(0x222222F0);
    s["dock-border"] = gui::Color::Rgba(0xFFFFFF1A);
    s["dock-shadow-far"] = gui::Color::Rgba(0x0000007A);
    s["dock-shadow-near"] = gui::Color::Rgba(0x00000052);
    s["drawer-shadow-inset"] = gui::Color::Rgba(0x00000094);
    s["drawer-shadow-edge"] = gui::Color::Rgba(0x00000073);
  }
  // The native colours, from the scheme built so far.
  s["native-inverse"] = gui::Color{};
  s["native-inverse-text"] = gui::Color{};
  s["native-inactive-accent"] = s.at("accent-500");
  s["native-selection"] = AlphaScaled(s.at("accent-500"), 0.25f);
  s["native-scrollbar"] = AlphaScaled(s.at("text-secondary"), 0.35f);
  return s;
}

}  // namespace

uint8_t AlphaByte(float v) {
  if (v <= 0) return 0;
  if (v >= 1) return 255;
  return uint8_t(int(v * 255.0f + 0.5f));
}

gui::Color AlphaScaled(gui::Color c, float k) {
  c.a = AlphaByte(float(c.a) / 255.0f * k);
  return c;
}

const Scheme& DefaultScheme(bool dark) {
  static const Scheme light = BuildDefault(false);
  static const Scheme darkScheme = BuildDefault(true);
  return dark ? darkScheme : light;
}

namespace {

// The default scheme of a mode by hash: the views look their colours up by name every frame.
const std::unordered_map<std::string_view, gui::Color>& DefaultIndex(bool dark) {
  static const auto build = [](bool d) {
    std::unordered_map<std::string_view, gui::Color> index;
    for (const auto& [name, color] : DefaultScheme(d)) index.emplace(name, color);
    return index;
  };
  static const std::unordered_map<std::string_view, gui::Color> light = build(false);
  static const std::unordered_map<std::string_view, gui::Color> dark_index = build(true);
  return dark ? dark_index : light;
}

}  // namespace

gui::Color ColorOf(const ColorTheme* theme, bool dark, std::string_view name) {
  if (name.size() >= 8 && name.starts_with("--color-")) name.remove_prefix(8);
  if (theme != nullptr && theme->schemes[dark ? 1 : 0].has_value()) {
    const Scheme& scheme = *theme->schemes[dark ? 1 : 0];
    auto it = scheme.find(name);
    if (it == scheme.end()) Fatal("vadorir: unknown color token ", name);
    return it->second;
  }
  const auto& index = DefaultIndex(dark);
  auto it = index.find(name);
  if (it == index.end()) Fatal("vadorir: unknown color token ", name);
  return it->second;
}

}  // namespace zuvi::vadorir
