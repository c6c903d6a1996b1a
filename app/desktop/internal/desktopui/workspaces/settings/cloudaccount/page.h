// The settings page "cloud": the account group (status, sign-in, re-authentication, sign-out)
// and the services group (the official relay's row and its monthly quota meter). The page keeps
// nothing between frames; it draws the account state and starts its operations.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/account.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::cloudsettings {

void CloudSettingsContent(settings::PageFrame& f, const StatePtr& s);
settings::PageHook CloudPageHook(const StatePtr& s);

}  // namespace zuvi::desktopui::cloudsettings
