// The two colours of the devices screens that the audit views share: the card border and the
// yellow warning banner's surface.
//
// Thread safety: pure functions of the kit's theme; UI thread.
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/color.h"

namespace zuvi::desktopui::audit {

inline gui::Color DeviceCardBorder(const desktopkit::Kit& kit) {
  return kit.Color(kit.Dark ? "border-button-default" : "separator-border");
}

struct BannerSurface {
  gui::Color background, border, text;
};

inline BannerSurface DeviceWarnBannerSurface(const desktopkit::Kit& kit) {
  gui::Color text = kit.Color("status-yellow-text");
  if (kit.Dark) return {text.WithAlpha(0.11f), text.WithAlpha(0.28f), text};
  gui::Color base = kit.Color("background-primary-default");
  return {gui::MixOklab(base, kit.Color("status-yellow-background"), 0.24f),
          gui::MixOklab(base, text, 0.28f), text};
}

}  // namespace zuvi::desktopui::audit
