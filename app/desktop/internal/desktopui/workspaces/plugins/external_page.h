// The page of an installed external plugin: its header with the update button and the enable
// switch, the summary facts, the processing policy of processors, the zero-configuration card,
// its actions, how to use it, the notes of sync backends, the settings form, the source and
// technical facts, and the rollback and uninstall rows. Clicks only change the page state, start
// the plugin lifecycle operations or save the configuration.
//
// Thread safety: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/hub.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/presentation.h"
#include "gui/ui.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// The catalogue offers another version of the installed plugin (compared with the installed
// plugin carrying the entry's ID when that is another one), and the plugin is not local.
bool ExternalUpdateAvailable(const ViewState& v, const api::PluginInfo& p);

// "接受：" and the accepted kinds, translated where the page names them.
std::string ActionAcceptsText(const ViewState& v, const std::vector<std::string>& accepts);

// The header's badges: origin, zero configuration, guard stage and the status (translated).
std::vector<HeaderBadge> ExternalHeaderBadges(const ViewState& v, const api::PluginInfo& p,
                                              const api::MarketplaceEntry* entry);
// The line under the header's title.
std::string ExternalSubtitle(const api::PluginInfo& p, std::string_view summary);
// Version, author, capabilities and stage.
std::vector<FactItem> ExternalSummaryFacts(const ViewState& v, const api::PluginInfo& p,
                                           const api::MarketplaceEntry* entry, bool update);
// The source and technical facts shown behind their toggle.
std::vector<desktopkit::Fact> ExternalTechFacts(const ViewState& v, const api::PluginInfo& p);

// The select of an instance's failure policy, as wide as its longest label needs; the picked value
// when the user picked another one while the live model was not busy ("" for inherit).
std::optional<std::string> FailurePolicySelect(gui::Ui& ui, ViewState& v,
                                               const desktopkit::Kit& kit,
                                               const config::Config& cfg, std::string_view id);

// The update button of the header (or, while a task runs, its cancel and progress buttons).
void ExternalPluginUpdateButton(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                                const PluginsEnv& env, const std::string& name,
                                const InstallTask* task, const api::MarketplaceEntry* entry);

// The whole page; cfg is the hub's copy of the configuration that saves start from.
void ExternalPluginDetail(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          const PluginsEnv& env, const api::PluginInfo& p, config::Config& cfg,
                          const HubPages& pages);

}  // namespace zuvi::desktopui::plugins
