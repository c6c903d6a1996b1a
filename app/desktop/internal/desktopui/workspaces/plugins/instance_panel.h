// The panel that creates a further instance of a sync-backend plugin: a toggle row, and while
// open the instance ID field (pre-filled with a free suggestion) and "创建实例".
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

void CreatePluginInstance(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          const PluginsEnv& env, const api::PluginInfo& p);

}  // namespace zuvi::desktopui::plugins
