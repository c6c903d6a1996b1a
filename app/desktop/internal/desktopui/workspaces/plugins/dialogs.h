// The advanced page of the plugins workspace (the global error policy, the download mirror, the
// entry to the manual install) and the dialogs the plugin pages share: the manual install from a
// repository link and the uninstall and rollback confirmations.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "gui/ui.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// The official download mirror: the build's default of plugins.mirror_url.
std::string_view OfficialMirrorURL();
// The manual install takes links of public GitHub repositories only.
inline constexpr std::string_view kGitHubPrefix = "https://github.com/";

// "direct", "official" or "custom", after the draft was brought in step with cfg.
std::string MirrorMode(PageState& page, const config::Config& cfg);
// Applies a mode picked in the select: edits a copy of cfg and saves it (not for "custom").
void ApplyPluginMirrorMode(ViewState& v, PageState& page, std::string_view mode,
                           const config::Config& cfg);
// Saves the custom mirror draft when it is an https address; else sets the field's error.
void SaveCustomMirror(ViewState& v, PageState& page, const config::Config& cfg);
// Whether the manual dialog's link may be installed.
bool ManualLinkAccepted(std::string_view repository);

void PluginsAdvancedView(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                         const PluginsEnv& env, const config::Config& cfg);
// The manual install dialog and the confirmations, each while its open flag is set.
void PluginDialogs(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const PluginsEnv& env);

}  // namespace zuvi::desktopui::plugins
