// Pieces the preview cards share: the card frame, the small tinted icon square and the kit
// buttons with the palette's interactive flag.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string_view>

#include "app/desktop/internal/desktopui/previews/cards.h"

namespace zuvi::desktopui::previews {

// A clipped column with rounded corners on the card colour and a hairline border.
gui::El CardFrame(const CardContext& c, gui::Key key, const std::function<void()>& children);
// The 22 x 22 square in a tag tint's background with the icon in the tint's text colour.
void TintIcon(const CardContext& c, std::string_view tint, std::string_view icon);
// A kit button, disabled while the palette is not interactive; true in the frame it was clicked.
bool CardButton(const CardContext& c, gui::Key key, std::string_view text,
                desktopkit::ButtonVariant variant, std::string_view icon,
                std::string_view label = {});

}  // namespace zuvi::desktopui::previews
