// The Wayland compositor export of the global shortcuts: compositors that let no program register
// global shortcuts get the shortcuts as their own binding configuration, written to a managed file
// that the user includes once and that is kept in step with the shortcut settings whenever the
// export row or its sheet is drawn. The row sits in the shortcut editor's global group; the sheet
// is a window overlay. Both exist only in a Wayland session on Linux.
//
// Thread safety: UI thread only; the managed file is written on the UI thread while drawing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "app/desktop/internal/waylandbinds/waylandbinds.h"
#include "platform/paths.h"

namespace zuvi::desktopui::settings {

// Where the export looks for its session, command and configuration directory (the process's
// own by default; tests set their own).
struct WaylandEnvironment {
  std::string os = "linux";
  std::function<bool()> display_is_wayland;
  platform::EnvLookup env = platform::ProcessEnv();
  std::function<waylandbinds::CommandSpec()> command = waylandbinds::DefaultCommandSpec;
  std::function<std::string()> config_dir = waylandbinds::DefaultConfigDir;
};

struct WaylandExportState {
  WaylandEnvironment environment;
  // "niri", "hyprland", "sway" or "generic"; detected on first use, then chosen in the sheet.
  std::string compositor;
  bool sheet_open = false;
  std::string mode;  // "include" or "full"
  std::optional<waylandbinds::CommandSpec> command;
  std::optional<std::string> config_dir;
  // The managed file's path, one NUL and the content last written successfully.
  std::string last_synced_key;
  std::string synced_path;
  std::string sync_err;
  // The desktop section as the export row last drew it.
  std::optional<config::Desktop> last_desktop;
};

bool WaylandExportVisible(const WaylandExportState& s);

// "Niri", "Sway", "Hyprland", else the translated "通用命令".
std::string CompositorLabel(const ViewState& v, std::string_view compositor);

// Renders the export for desktop and writes the managed file when what it would hold (or where)
// differs from the last successful write.
waylandbinds::Rendered SyncWaylandShortcutState(WaylandExportState& s,
                                                const config::Desktop& desktop);

// Copies text (nothing when it is blank) and confirms with a toast showing message.
void CopyShortcutSnippet(gui::Ui& ui, ViewState& v, std::string_view text,
                         std::string_view message);

// The row of the shortcut editor's global group over the frame's working copy.
void WaylandShortcutExportRow(PageFrame& f, WaylandExportState& s);

// The export sheet, drawn every frame among the window's overlays.
void WaylandShortcutSheet(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          WaylandExportState& s);

}  // namespace zuvi::desktopui::settings
