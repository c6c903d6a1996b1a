// Colours: 8-bit sRGB with straight alpha, and mixing in the Oklab colour space.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>

namespace zuvi::gui {

struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;

  // 0xRRGGBB, fully opaque.
  static constexpr Color Rgb(uint32_t rgb) {
    return Color{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
  }
  // 0xRRGGBBAA.
  static constexpr Color Rgba(uint32_t rgba) {
    return Color{uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba)};
  }
  // The same colour with its alpha scaled by k (clamped to 0..1); red, green, blue unchanged.
  Color WithAlpha(float k) const;
  bool Transparent() const { return a == 0; }
  friend bool operator==(const Color&, const Color&) = default;
};

// The colour t of the way from `from` to `to` (t clamped to 0..1), interpolated in Oklab with
// premultiplied alpha, as gradients and colour mixes of the kits expect.
Color MixOklab(Color from, Color to, float t);

// The relative luminance (0 to 1) of the colour's red, green and blue, each linearised from sRGB;
// alpha is left out.
double RelativeLuminance(Color c);
// The contrast ratio (1 to 21) of two colours as their relative luminances give it: (lighter +
// 0.05) / (darker + 0.05). Alpha is left out: compose a translucent colour over its ground first.
double ContrastRatio(Color a, Color b);

}  // namespace zuvi::gui
