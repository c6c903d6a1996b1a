// The Settings workspace of the main window: a sidebar of three sections of settings pages and,
// beside it, the page of the selected item. Configuration pages edit a working copy of the live
// configuration made anew every frame; a frame in which something changed ends with one save of
// the whole copy through the live model.
//
//   auto ws = settings::NewSettingsWorkspace(std::move(hooks));
//   shell.Add(std::move(ws));
//
// Pages that other parts of the window provide (shortcuts, notifications, diagnostics, cloud,
// external API, about, the storage groups besides retention) arrive as hooks; an item whose page
// has no hook is not listed in the sidebar.
//
// Thread safety: UI thread only. The hooks are called on the UI thread inside the frame.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/desktop/internal/cliinstall/cliinstall.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cloud.h"
#include "app/desktop/internal/mainprompts/mainprompts.h"
#include "gui/ui.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui::settings {

// What a page draws with: the frame, the working copy and the frame's changed flag.
struct PageFrame {
  gui::Ui& ui;
  ViewState& v;
  const desktopkit::Kit& kit;
  bool dark = false;
  config::Config& cfg;
  bool& changed;
};

using PageFn = std::function<void(PageFrame&)>;

// A page (or group) drawn by another part of the window.
struct PageHook {
  PageFn draw;
  // The attention mark of its sidebar item; none when empty or nullopt.
  std::function<std::optional<desktopkit::StatusTone>(const ViewState&)> indicator;
  // One of its dialogs or sheets is open (the window's keyboard commands are off meanwhile).
  std::function<bool(const ViewState&)> modal;
  // Called when another section is picked or the workspace is left (abandon a recording, close
  // a sheet).
  std::function<void(ViewState&)> on_leave;
  // The page takes every key itself (a shortcut is being recorded): the window binds none.
  std::function<bool(const ViewState&)> capturing_keys;
};

// The host's quick-panel shortcut registration as last reported: the shortcut in effect and the
// error of the last attempt (empty when none).
struct ShortcutStatus {
  std::string effective;
  std::string error;
};

// The host's command-line installer (each may be empty; without read the group is not drawn).
struct CliActions {
  using Action = std::function<cliinstall::Outcome(const base::Context&)>;
  Action read, install, remove;
  // The npm package the project publishes its command-line tools as; empty: none, and no
  // install command is offered in its place.
  std::string npm_package;
};

// The host's preferences backup file side, each run on a worker thread under a time limit with
// the translated title of its dialog. export_file writes bytes to a file the user picks and returns
// its path ("" when cancelled); read_file returns the bytes of the file the user picks (none when
// cancelled).
struct BackupActions {
  std::function<base::Result<std::string>(const base::Context&, const std::string& title,
                                          const std::string& bytes)>
      export_file;
  std::function<base::Result<std::optional<std::string>>(const base::Context&,
                                                         const std::string& title)>
      read_file;
};

struct SettingsHooks {
  // Pages of other parts, by item ID: "shortcuts", "notifications", "cloud", "external-api",
  // "diagnostics", "about".
  std::map<std::string, PageHook, std::less<>> pages;
  // Groups of other parts drawn inside pages of this workspace.
  PageHook storage_budget;       // before the retention group
  PageHook storage_data;         // after the backup group: local data and file cache
  PageHook shortcut_permission;  // after the quick panel's groups
  // The cloud account, for the relay group's official mode and the cloud item's mark.
  CloudAccount cloud;
  // The announcement card of the sidebar; returns whether one was drawn.
  std::function<std::pair<gui::El, bool>(gui::Ui&, ViewState&, const desktopkit::Kit&)>
      announcement;
  // The host's quick-panel operations (each may be empty).
  std::function<ShortcutStatus()> quick_panel_shortcut_status;
  std::function<void()> retry_quick_panel_shortcut;
  std::function<void()> open_quick_panel;
  // Asks for a confirmation in place of the window's own dialog (the clear button raises
  // "history:clear-all"; empty: the view state's pending confirmation), and whether a clear-all
  // job runs.
  std::function<void(ViewState&, mainprompts::Confirmation)> confirm;
  std::function<bool(const ViewState&)> clearing_history;
  CliActions cli;
  BackupActions backup;
  // Opens the profile's data folder in the file manager; empty: the button is off.
  std::function<base::Status(const base::Context&)> open_data_directory;
  // Whether this desktop session cannot watch the clipboard in the background.
  std::function<bool()> clipboard_unavailable;
};

std::unique_ptr<desktopui::Workspace> NewSettingsWorkspace(SettingsHooks hooks);
// Registers what the settings pages do for the live model: their drafts follow the configuration
// and the status reads (cmd::ConfigProjected, cmd::OwnNameRead).
void InstallSettingsCommands(ViewState& v);

}  // namespace zuvi::desktopui::settings
