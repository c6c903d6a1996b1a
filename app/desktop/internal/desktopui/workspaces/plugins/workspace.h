// The plugins workspace of the main window: the marketplace, the built-in and installed plugins,
// the pipeline order and the advanced page, as one split view with its navigation.
//
//   auto plugins = NewPluginsWorkspace(desk.view(), {.calls = NewApiPluginCalls(client)});
//   shell.Add(std::move(plugins));
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/hub.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_calls.h"

namespace zuvi::desktopui::plugins {

struct PluginsWorkspaceOptions {
  std::shared_ptr<PluginCalls> calls;
  // The shell's announcement card at the foot of the sidebar; empty: none.
  SidebarAnnouncementHook sidebar_announcement;
  HubPages pages;
};

}  // namespace zuvi::desktopui::plugins

namespace zuvi::desktopui {

// Also installs the view's per-frame plugin toast hook (install progress).
std::unique_ptr<Workspace> NewPluginsWorkspace(ViewState& v,
                                               plugins::PluginsWorkspaceOptions options);
// The state of a workspace made by NewPluginsWorkspace (tests and the shell's plugin links);
// null for another workspace.
std::shared_ptr<plugins::PluginsModel> PluginsWorkspaceModel(Workspace& w);

}  // namespace zuvi::desktopui
