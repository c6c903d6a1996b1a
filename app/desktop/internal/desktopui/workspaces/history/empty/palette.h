// The colour set every empty history page and its widgets draw with, built once per frame.
//
// Thread safety: a plain value and a pure function.
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/color.h"

namespace zuvi::desktopui::historyempty {

struct EmptyPalette {
  gui::Color canvasBg, surfaceBg, subtleBg, rowHoverBg, sep, border, borderStrong, borderHover,
      mutedFill, ghostBg, ghostBorder, frontBg, frontBorder, frontShadow, guideBg, guideBorder,
      textPrimary, textSecondary, textTertiary, okDot, warnBg, warnBorder, warnFg, warnIcon,
      accentBg, accentBorder, accentFg;
  friend bool operator==(const EmptyPalette&, const EmptyPalette&) = default;
};

// The kit's workspace canvas, then the fixed colours of the kit's mode.
EmptyPalette EmptyPaletteFor(const desktopkit::Kit& kit);

}  // namespace zuvi::desktopui::historyempty
