// The other lifecycle actions of an installed external plugin: enable and disable (through the
// configuration, or a live start and stop), uninstall and rollback. Each takes the live model's
// busy mark and is refused while it is held.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// The plugin lists of cfg with the plugin enabled or disabled. A Lua plugin is enabled by its
// membership of plugins.lua, every other kind by plugins.order.
void EditPluginEnabled(config::Config& cfg, std::string_view id, bool lua, bool enabled);

// Enables or disables the plugin: a live-startable plugin is started or stopped when that
// changes its state, otherwise a copy of cfg is edited and saved.
void SetExternalPluginEnabled(ViewState& v, const PluginsEnv& env, std::string_view id,
                              bool enabled, const config::Config& cfg);
// Puts the optimistic enabled state back when its save ended without success (every frame).
void SettleEnabledSave(ViewState& v, PluginsModel& m);

void StartExternalPlugin(ViewState& v, const PluginsEnv& env, std::string_view id);
void StopExternalPlugin(ViewState& v, const PluginsEnv& env, std::string_view id);
void UninstallExternalPlugin(ViewState& v, const PluginsEnv& env, std::string_view id,
                             std::string_view name);
void RollbackExternalPlugin(ViewState& v, const PluginsEnv& env, std::string_view id,
                            std::string_view name);
// When an install ended without the page taking the configuration it left (the model's
// config_reload_due), reads it again as a busy job, so that no write leaves with the revision the
// install replaced. Waits while another job holds the busy mark (every frame).
void ReloadConfigWhenDue(ViewState& v, const PluginsEnv& env);

}  // namespace zuvi::desktopui::plugins
