// What the colour card shows of a colour: its relative luminance and tone, and its three written
// forms.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gui/color.h"
#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::desktopui::previews {

// The swatch's text: the dark ink on a light colour, the white one on a dark colour.
inline constexpr gui::Color kInkOnLight = gui::Color::Rgb(0x141418);
inline constexpr gui::Color kInkOnDark = gui::Color::Rgb(0xFFFFFF);
// Colours brighter than this are light.
inline constexpr double kLightToneAbove = 0.42;
// The contrast the swatch's text keeps whenever an ink allows it.
inline constexpr double kInkContrast = 4.5;

// The relative luminance (sRGB channels linearised) from 0 to 1.
double ColorLuminance(uint8_t r, uint8_t g, uint8_t b);
// Whether a colour of this luminance is light (and so takes the dark ink): brighter than the
// bound; and, below it, where the white ink would read under kInkContrast, whenever the dark ink
// reads better (an orange such as #FF8800 takes the dark ink at 7.7:1 rather than white at 2.4:1).
bool LightTone(double luminance);

struct HSL {
  double h = 0;  // degrees, 0 up to 360; 0 for greys
  double s = 0;  // 0..1; 0 for greys
  double l = 0;  // 0..1
};
HSL ToHSL(const builtinpreview::RGBColor& c);

struct ColorForms {
  std::string hex;         // "#RRGGBB"
  std::string rgb;         // "rgb(r, g, b)"
  std::string hsl_shown;   // "hsl(h°, s%, l%)"
  std::string hsl_copied;  // the same without the degree sign
};
ColorForms ColorFormsOf(const builtinpreview::RGBColor& c);

// The card's title: the trimmed text unless it is blank or the hex form in another case, else
// fallback (the translated word for colour).
std::string ColorCardTitle(std::string_view text, const builtinpreview::RGBColor& c,
                           std::string_view fallback);

}  // namespace zuvi::desktopui::previews
