// The settings page "about": the product card, the update status card with its check button, the
// update preferences, the link tiles, the sponsors and a footer. The page keeps nothing between
// frames: it draws the about state and calls its operations.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::about {

void AboutContent(settings::PageFrame& f);
settings::PageHook AboutPageHook();

}  // namespace zuvi::desktopui::about
