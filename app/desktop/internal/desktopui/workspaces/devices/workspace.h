// The devices workspace: the roster beside one detail chosen by the selection key, the toolbar
// (refresh, add device), the narrow layout where the roster replaces the detail, and the back
// action that Escape runs.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/devices/actions.h"
#include "gui/ui.h"

namespace zuvi::desktopui::devices {

inline constexpr float kNarrowWidth = 760;  // below it the roster replaces the detail
inline constexpr float kDetailMaxWidth = 780;

// What the devices pages lend from the rest of the window. Empty functions draw or do nothing.
struct DetailContext;

struct DevicesHooks {
  // The shell's page switch; empty: the page is set directly.
  std::function<void(ViewState&, std::string_view page)> switch_workspace;
  // Draws the sidebar announcement card; true when it drew one.
  SidebarAnnouncementHook sidebar_announcement;
  // The fingerprint panel (the cat, its QR code and the digit groups) under a key, for a stage
  // mode; empty: the digits as text.
  std::function<void(const DetailContext&, std::string_view key, std::string_view fingerprint,
                     int stage_mode)>
      fingerprint_panel;
  // A section card holding the panel with its tabs in the header; empty: the digits as text.
  std::function<void(const DetailContext&, std::string_view card_key, std::string_view title,
                     int stage_mode, std::string_view subtitle, std::string_view fingerprint)>
      fingerprint_section;
  // The picture of the plugin behind a sync instance at a size, called while the frame builds;
  // empty or null: no picture.
  std::function<std::shared_ptr<const gui::Image>(gui::Ui&, const ViewState&,
                                                  std::string_view instance_id, float size)>
      sync_plugin_image;
};

// Everything a detail page draws with: the frame's context and what it calls.
struct DetailContext {
  gui::Ui& ui;
  ViewState& v;
  const desktopkit::Kit& kit;
  DeviceActions& actions;
  const DevicesHooks& hooks;
};

// The live model shows a mutation as busy: action buttons are disabled.
bool PagesBusy(const ViewState& v);
// A mutation runs (shown or not yet): clicks on action buttons are refused.
bool MutationRunning(const ViewState& v);

// The subtitle of the workspace: the global sync state or the online count.
std::string DevicesSubtitle(const ViewState& v);
// The detail width budget for a window width (logical pixels, zoom applied).
float DetailWidthBudget(const ViewState& v, float width);

// Escape: ends a rename, else closes the narrow detail, else goes back to the history.
void DevicesBack(ViewState& v, bool narrow, const DevicesHooks& hooks);

// Draws the detail of the current selection key.
void DeviceDetail(const DetailContext& c, float width);

// The global sync off banner above every detail (nothing while sync is on or before loading).
void DeviceSyncWarning(const DetailContext& c);

WorkspaceLayout DevicesWorkspace(WorkspaceFrame& frame, DeviceActions& actions,
                                 const DevicesHooks& hooks);

// actions must outlive the workspace.
std::unique_ptr<desktopui::Workspace> NewDevicesWorkspace(DeviceActions& actions,
                                                          DevicesHooks hooks = {});

}  // namespace zuvi::desktopui::devices
