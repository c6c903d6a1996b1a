// The design tokens other than colours: type styles, number tokens, control geometry and shadow
// styles, built from the generated tables when the program starts.
//
// Thread safety: read-only after static initialisation.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gui/color.h"

namespace zuvi::vadorir {

struct TypeStyle {
  std::string Name;
  float Size = 0;
  float LineHeight = 0;
  float LetterSpacing = 0;
  int Weight = 400;
};

struct Metrics {
  float Height = 0, Radius = 0, PaddingX = 0, PaddingY = 0, IconSize = 0, Gap = 0,
        BorderWidth = 0;
};

struct Shadow {
  float X = 0, Y = 0, Blur = 0, Spread = 0;
  gui::Color Color;
  bool Inset = false;
};

using ShadowStyles = std::map<std::string, std::vector<Shadow>, std::less<>>;

// Unknown names are fatal: "vadorir: unknown typography ", "vadorir: unknown geometry "
// (control/size), "vadorir: unknown number ", "vadorir: unknown shadow ".
const TypeStyle& Typography(std::string_view name);
const Metrics& Geometry(std::string_view control, std::string_view size);
float NumberOf(std::string_view name);
// The shadow styles of a mode, layers in table order.
const ShadowStyles& ShadowTable(bool dark);
const std::vector<Shadow>& ShadowLayers(bool dark, std::string_view style);

}  // namespace zuvi::vadorir
