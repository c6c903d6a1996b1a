// The deceleration curve the kit's controls share for their entering motion.
#pragma once

#include "gui/motion.h"

namespace zuvi::desktopkit {

inline constexpr gui::CubicBezier kEaseOutCubic{0.33f, 1, 0.68f, 1};  // 1 - (1 - t)^3

}  // namespace zuvi::desktopkit
