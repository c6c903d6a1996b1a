// The shortcut settings that depend on the operating system: the permission group "系统权限" at
// the end of the quick panel page, read again every 5 s while it is drawn, and the Wayland
// compositor export (wayland_export.h) whose row the shortcut editor draws and whose sheet is a
// window overlay. One state serves all three; the host installs its permission functions.
//
// Thread safety: UI thread only; the host's read and open run on threads of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "app/desktop/internal/desktopui/workspaces/settings/wayland_export.h"

namespace zuvi::desktopui::settings {

inline constexpr int64_t kShortcutPermissionTimeoutMs = 5'000;
inline constexpr int64_t kShortcutPermissionIntervalMs = 5'000;

// The host's permission functions; either may be empty. Without read the platform has no such
// permission ("unsupported").
struct ShortcutPermissionActions {
  // "granted", "denied", "unsupported" or "unknown".
  std::function<base::Result<std::string>(const base::Context&)> read;
  std::function<base::Status(const base::Context&)> open;
};

struct ShortcutSettingsState {
  ShortcutPermissionActions actions;
  std::string status;  // empty before the first read
  bool loaded = false, loading = false, opening = false;
  uint64_t generation = 0;
  int64_t next_read = 0;
  WaylandExportState wayland;
};

// Replaces the permission state with a fresh one holding actions under the next generation; the
// Wayland export state is kept.
void SetShortcutPermissionActions(ShortcutSettingsState& s, ShortcutPermissionActions actions);

void RefreshShortcutPermission(ViewState& v, const std::shared_ptr<ShortcutSettingsState>& state);
void OpenShortcutPermissionSettings(ViewState& v,
                                    const std::shared_ptr<ShortcutSettingsState>& state);

void ShortcutPermissionGroup(PageFrame& f, const std::shared_ptr<ShortcutSettingsState>& state);

// The group as the settings workspace's shortcut_permission hook (its mark is the quick panel
// item's; picking another section closes the export sheet).
PageHook ShortcutPermissionHook(std::shared_ptr<ShortcutSettingsState> state);
// The export row for the shortcut editor's global group.
PageFn WaylandExportRowHook(std::shared_ptr<ShortcutSettingsState> state);
// The export sheet as the window overlay "wayland-shortcuts".
Overlay WaylandShortcutsOverlay(std::shared_ptr<ShortcutSettingsState> state);

}  // namespace zuvi::desktopui::settings
