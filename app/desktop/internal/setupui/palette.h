// The setup wizard's palette: 28 colour roles derived once per frame from the appearance and the
// colour theme. The roles tied to the theme's background tokens follow a custom theme; the others
// are fixed per appearance.
#pragma once

#include "app/desktop/vadorir/color_theme.h"
#include "gui/color.h"

namespace zuvi::setupui {

struct SetupColors {
  gui::Color workspace, sidebar, card, cardSubtle, inset, sep, cardBorder, activeStepBg,
      activeStepBorder, textSub, textMuted, accentSoft, accentEdge, accentInk, okBg, okFg, okDot,
      okEdge, warnBg, warnPillBg, warnFg, warnBody, warnEdge, errBg, errFg, errEdge, shadowCard,
      shadowFloat;
};

SetupColors PaletteFor(bool dark, const vadorir::ColorTheme* theme);

}  // namespace zuvi::setupui
