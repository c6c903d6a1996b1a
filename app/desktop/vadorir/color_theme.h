// Colour schemes: the default light and dark schemes built from the generated tokens (plus the
// gradient stops, shadow colours, control colours and the derived tokens), and custom themes whose
// scheme maps, when present, answer alone for their mode.
//
// Thread safety: the default schemes are built during static initialisation and read-only after;
// a ColorTheme is a plain value owned by its caller.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gui/color.h"

namespace zuvi::vadorir {

using Scheme = std::map<std::string, gui::Color, std::less<>>;

struct ColorTheme {
  // Index 0 light, 1 dark.
  std::array<std::optional<Scheme>, 2> schemes;
};

// The colour of token `name` (a leading "--color-" is dropped) in the theme's scheme for the mode
// when the theme has one, else in the default scheme. Unknown: fatal "vadorir: unknown color token ".
gui::Color ColorOf(const ColorTheme* theme, bool dark, std::string_view name);

// The default scheme of a mode (160 tokens).
const Scheme& DefaultScheme(bool dark);

// The colour with its alpha scaled by k (32-bit float arithmetic, rounded half up, clamped);
// red, green and blue unchanged.
gui::Color AlphaScaled(gui::Color c, float k);
// An alpha byte from an opacity v: 0 when v <= 0, 255 when v >= 1, else floor(255 v + 0.5).
uint8_t AlphaByte(float v);

}  // namespace zuvi::vadorir
