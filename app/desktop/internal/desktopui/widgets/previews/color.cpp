#include "app/desktop/internal/desktopui/widgets/previews/color.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace zuvi::desktopui::previews {
double ColorLuminance(uint8_t r, uint8_t g, uint8_t b) {
  return gui::RelativeLuminance(gui::Color{r, g, b, 255});
}

bool LightTone(double luminance) {
  if (luminance > kLightToneAbove) return true;
  auto contrast = [luminance](double ink) {
    return (std::max(ink, luminance) + 0.05) / (std::min(ink, luminance) + 0.05);
  };
  const double on_white = contrast(gui::RelativeLuminance(kInkOnDark));
  if (on_white >= kInkContrast) return false;
  return contrast(gui::RelativeLuminance(kInkOnLight)) > on_white;
}

HSL ToHSL(const builtinpreview::RGBColor& c) {
  double r = c.rgb[0] / 255.0, g = c.rgb[1] / 255.0, b = c.rgb[2] / 255.0;
  double hi = std::max({r, g, b}), lo = std::min({r, g, b});
  HSL out;
  out.l = (hi + lo) / 2;
  double d = hi - lo;
  if (d == 0) return out;
  out.s = out.l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
  double h;
  if (hi == r) {
    h = (g - b) / d + (g < b ? 6 : 0);
  } else if (hi == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  out.h = h * 60;
  return out;
}

ColorForms ColorFormsOf(const builtinpreview::RGBColor& c) {
  HSL hsl = ToHSL(c);
  ColorForms f;
  f.hex = c.Hex();
  f.rgb = fmt::format("rgb({}, {}, {})", c.rgb[0], c.rgb[1], c.rgb[2]);
  f.hsl_shown = fmt::format("hsl({:.0f}°, {:.0f}%, {:.0f}%)", hsl.h, hsl.s * 100, hsl.l * 100);
  f.hsl_copied = fmt::format("hsl({:.0f}, {:.0f}%, {:.0f}%)", hsl.h, hsl.s * 100, hsl.l * 100);
  return f;
}

std::string ColorCardTitle(std::string_view text, const builtinpreview::RGBColor& c,
                           std::string_view fallback) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty() || base::EqualFoldAscii(t, c.Hex())) return std::string(fallback);
  return std::string(t);
}

}  // namespace zuvi::desktopui::previews
