// The generated base and toast status icons (icons_gen.cpp, written by
// app/desktop/internal/desktopkit/gen_icons.py): name to SVG path data on a 24 x 24 grid
// (chevron-down on a 16 x 16 grid), one filled path each.
#pragma once

#include <span>
#include <string_view>

namespace zuvi::vadorir::gen {

struct IconPath {
  std::string_view name;
  std::string_view path;
};

std::span<const IconPath> BaseIcons();
std::span<const IconPath> StatusIcons();

}  // namespace zuvi::vadorir::gen
