// The colour rules of the device pages on top of the theme's tokens, shared with the audit,
// plugin and settings views: status tones, canvas, card borders, inset, accent and warning
// surfaces, and the fixed approve greens.
//
// A token "at N %" is the token with its alpha multiplied by N/100 (nearest alpha step); a colour
// "mixed N % toward" another is mixed in Oklab with premultiplied alpha.
//
// Thread safety: pure functions of the kit value.
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/color.h"

namespace zuvi::desktopui::devices {

// Pill tones shared by every status pill, badge and danger button of the device pages; any
// other value reads neutral.
enum PillTone : int {
  kToneNeutral = 0,
  kToneSuccess = 1,
  kToneAccent = 2,
  kToneWarning = 3,
  kToneError = 4
};

struct PillColors {
  gui::Color background, text, dot;
};
PillColors StatusPillColors(const desktopkit::Kit& kit, int tone);

struct SurfaceColors {
  gui::Color fill, border, text;  // text only for the warning banner
};

gui::Color DeviceCanvasBg(const desktopkit::Kit& kit);
gui::Color DeviceCardBorder(const desktopkit::Kit& kit);
gui::Color DeviceCardBorderHover(const desktopkit::Kit& kit);
gui::Color DeviceInsetBg(const desktopkit::Kit& kit, bool raised);
SurfaceColors DeviceAccentSurface(const desktopkit::Kit& kit);
SurfaceColors DeviceWarnBannerSurface(const desktopkit::Kit& kit);
// The approve button's green, not a theme token; hovered: mixed 8 % toward white.
gui::Color ApproveGreen(bool dark, bool hovered);

}  // namespace zuvi::desktopui::devices
