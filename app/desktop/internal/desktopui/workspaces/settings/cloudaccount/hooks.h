// The cloud account as the settings workspace uses it: the relay group's official mode and the
// sidebar's mark read a snapshot of the state and start its operations through these hooks.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/workspaces/settings/cloud.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/account.h"

namespace zuvi::desktopui::cloudsettings {

settings::CloudSnapshot SnapshotOf(const CloudAccountState& s, const ViewState& v);
settings::CloudAccount CloudAccountHooks(const StatePtr& s);
// The live model's redraw deadline with the account's busy indicator added.
void AddBusyWake(ViewState& v, const StatePtr& s);

}  // namespace zuvi::desktopui::cloudsettings
