// The appearance page's pieces: the palettes and drawing of the colour-mode previews.
//
// Thread safety: UI thread only.
#pragma once

#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::settings {

// The fixed colours of a preview, light or dark, whatever the window's own theme is.
struct PreviewPalette {
  gui::Color sidebar, separator, content, line, accent, card, card_border, dots;
};
PreviewPalette PreviewPaletteOf(bool dark);

// "system": a light half with a sidebar beside a dark half without; "dark": one dark pane;
// anything else: one light pane.
void ThemeMiniPreview(gui::Ui& ui, std::string_view mode);

}  // namespace zuvi::desktopui::settings
