// The settings section of an installed plugin's page: it opens the plugin's form and fetches it,
// draws the fields with the save and reload row, or the retry row while nothing is loaded.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "gui/ui.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

void ExternalPluginSettings(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                            const PluginsEnv& env, bool installing, const api::PluginInfo& p);

// Whether the plugin selected on the pages is one of the service's and waits for a restart, as
// the service lists it or as its open settings form last answered.
bool OpenPluginNeedsRestart(const ViewState& v, const PluginsModel& m);

}  // namespace zuvi::desktopui::plugins
