// The plugin hub: the workspace's title and navigation, the navigation change, the toolbar, and
// the content pane that dispatches the selection to its page (the marketplace, the order and
// advanced pages, a built-in plugin's page or an external plugin's page).
//
// Thread safety: UI thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "gui/ui.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// Pages of the hub drawn by the plugin settings pages; an empty slot draws nothing.
struct HubPages {
  // The settings of a built-in plugin below its facts (the built-in sync backend's policy,
  // previews, the guard, the classification rules after the failure policy).
  std::function<void(gui::Ui&, ViewState&, const desktopkit::Kit&, std::string_view id,
                     config::Config& cfg)>
      builtin_settings;
  // The detail page of an installed external plugin below its header.
  std::function<void(gui::Ui&, ViewState&, const desktopkit::Kit&, const api::PluginInfo&,
                     config::Config& cfg)>
      external_detail;
};

// The page the selection shows: "builtin", "external", "marketplace", "order" or "advanced".
std::string HubPage(const ViewState& v, const PageState& page);
// Step of every frame: the first frame shows the marketplace.
void NormalizeSelection(PageState& page);
std::string PluginsTitle(const ViewState& v, const PageState& page);
std::string NavValue(const PageState& page);
// A navigation pick: resets the per-plugin drafts and selects the value.
void ApplyNavigationChange(ViewState& v, const PluginsEnv& env, std::string_view value);
// A built-in plugin is enabled unless its instance says otherwise.
bool BuiltinEnabled(const config::Config& cfg, std::string_view id);
bool PluginsRestartPending(const ViewState& v);

// The navigation's sections; the pointers in them point into this record, which stays put.
struct PluginsNav {
  std::vector<desktopkit::SidebarNavSection> sections;
  std::deque<desktopkit::StatusTone> tones;
  desktopkit::NavPlaceholder placeholder;
};
std::unique_ptr<PluginsNav> BuildPluginsNav(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                                            PluginsModel& m);

// The toolbar's actions; toolbar_width: the room the toolbar has (ToolbarMetrics::AvailWidth).
void PluginsToolbarActions(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                           const PluginsEnv& env, float toolbar_width);
// The content pane of the current selection, then the plugin dialogs.
void BuiltinPluginsContent(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                           const PluginsEnv& env, const HubPages& pages, float width);

}  // namespace zuvi::desktopui::plugins
