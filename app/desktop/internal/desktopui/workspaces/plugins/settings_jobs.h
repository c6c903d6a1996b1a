// The service side of a plugin settings form: fetching and saving it as busy jobs on the live
// model's worker, and the persistent toast that stays while the form holds unsaved changes.
//
// Thread safety: UI thread only; the jobs' results are applied on the UI thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

inline constexpr std::string_view kSettingsUnsavedToast = "plugin-unsaved";
inline constexpr std::string_view kSettingsFeedbackToast = "plugin-feedback";

// Fetches the plugin's settings (no edit) or saves the edit, and loads the answer into form.
// Nothing while the live model is busy. An answer for a form that is no longer the page's, or
// a plugin no longer shown, is dropped. False when nothing was started.
bool RefreshPluginForm(ViewState& v, const PluginsEnv& env, std::string plugin_id,
                       std::shared_ptr<PluginSettingsForm> form,
                       std::optional<api::PluginSettingsEdit> edit = std::nullopt);
// Saves the whole values of a ready form under its loaded revision; values that cannot be sent
// set the form's message and show it instead.
bool SavePluginForm(ViewState& v, const PluginsEnv& env, std::string plugin_id,
                    std::shared_ptr<PluginSettingsForm> form);
// Every frame: keeps the unsaved-changes toast in line with the open form, and drops the form
// once the plugins page shows no plugin.
void SyncPluginUnsavedToast(ViewState& v, const PluginsEnv& env);

}  // namespace zuvi::desktopui::plugins
