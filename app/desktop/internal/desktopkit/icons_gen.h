// The generated glyph table of the desktop icon set (icons_gen.cpp, written by gen_icons.py):
// glyph name to SVG path data on a 24 x 24 grid, one filled path.
#pragma once

#include <span>
#include <string_view>

namespace zuvi::desktopkit::gen {

struct IconPath {
  std::string_view name;
  std::string_view path;
};

std::span<const IconPath> Glyphs();

}  // namespace zuvi::desktopkit::gen
