// Install and update tasks of external plugins: one task per key on a thread of its own (no busy
// mark, so several run side by side), their progress and outcome toasts, the merge of the
// reloaded plugin list, the update rule and update all.
//
// Thread safety: UI thread only. A task's thread holds the call interface, the live model's
// shared core and what it captured; its result comes back through the live model's results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct LiveState;
struct ViewState;
}  // namespace zuvi::desktopui

namespace zuvi::desktopui::plugins {

inline constexpr int64_t kInstallTimeoutMs = 180'000;
inline constexpr int64_t kInstallReloadTimeoutMs = 5'000;
inline constexpr int64_t kCancelledToastMs = 3'000;
inline constexpr int64_t kFailedToastMs = 6'000;
inline constexpr int64_t kConfigureToastMs = 8'000;

std::string InstallToastID(std::string_view key);

// Starts an install or update under track_id (the repository when empty). Nothing without a live
// model or while a task of the same key runs; false then.
bool InstallMarketplacePlugin(ViewState& v, const PluginsEnv& env, std::string display_name,
                              std::string track_id, api::PluginInstallRequest request);
// Aborts the request of a running task; its toast shows the cancelling state until it ends.
void CancelPluginInstall(PluginsModel& m, std::string_view key);
// Removes and returns the task of key.
std::optional<InstallTask> FinishPluginInstall(PluginsModel& m, std::string_view key);
const InstallTask* FindInstallTask(const PluginsModel& m, std::string_view key);
// The progress toasts of the running tasks, once per frame.
void SyncPluginInstallToasts(ViewState& v, const PluginsEnv& env);

// Merges an installed plugin (and the reloaded list, when there is one) into the window's list.
void ApplyPluginInstall(LiveState& live, const std::optional<std::vector<api::PluginInfo>>& list,
                        const api::PluginInfo& installed);

// The outcome of a successful install: its text (translated) and toast status.
struct InstallOutcome {
  std::string text;
  std::string status;
};
InstallOutcome InstallOutcomeFor(const ViewState& v, const api::PluginInfo& installed,
                                 const api::PluginInstallRequest& request, std::string_view name);

// The update rule: the entry offers an update for the installed plugin of the same ID.
bool MarketplaceUpdateAvailable(const api::MarketplaceEntry& entry,
                                const api::PluginInfo* installed);
int PluginUpdateCount(const ViewState& v);
// Starts an update task for every catalogue entry the update rule holds for.
void UpdateAllMarketplacePlugins(ViewState& v, const PluginsEnv& env);
// The request that installs (or, with replace, updates) a catalogue entry.
api::PluginInstallRequest EntryInstallRequest(const api::MarketplaceEntry& entry, bool replace);

// Whether the plugin has or needs settings or is a sync backend.
bool PluginConfigurable(const api::PluginInfo& p);
// Resets the page state and selects the plugin (empty: the page's first state), on the plugins
// page.
void OpenPluginSettings(ViewState& v, PluginsModel& m, std::string_view id);

}  // namespace zuvi::desktopui::plugins
