// The main window's whole UI state: the fields of the frame itself, each workspace's sub-state in
// its own record, the toasts and the live model.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopui/about_state.h"
#include "app/desktop/internal/desktopui/devices_state.h"
#include "app/desktop/internal/desktopui/history_state.h"
#include "app/desktop/internal/desktopui/live_state.h"
#include "app/desktop/internal/desktopui/settings_state.h"
#include "app/desktop/internal/desktopui/toast_state.h"
#include "app/desktop/internal/mainprompts/mainprompts.h"
#include "app/desktop/vadorir/toast.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui {

// What the workspaces that are built elsewhere lend the live model. Each hook may be empty, which
// means the workspace reports nothing.
struct WorkspaceSeams {
  // Starts the operations read when due (transfers workspace).
  std::function<void(ViewState&)> load_operations;
  // The earliest moment (Unix ms, 0 for none) at which a page other than the history would look
  // different without input.
  std::function<int64_t(const ViewState&)> next_page_deadline;
  // Opens a plugin-given file or URL through the checked executor; without it the effect fails.
  std::function<base::Status(std::string_view target, std::string_view value)> host_open;
  // Opens a web address in the browser.
  std::function<base::Status(std::string_view url)> open_external_url;
  // Opens the first pending device in the devices workspace.
  std::function<void(ViewState&)> open_pending_device;
  // Asks for a restart (settings workspace); full restarts the service too.
  std::function<void(ViewState&, bool full)> request_restart;
  // The plugin install and unsaved-settings toasts (plugin workspaces).
  std::function<void(ViewState&)> sync_plugin_toasts;
  // Focuses a history item after an action selected it.
  std::function<void(ViewState&, std::string_view id)> focus_history_item;
  // The export of an action's file: asks for a destination (empty: cancelled) and writes the
  // part there, giving the written path. Both run on the worker.
  std::function<base::Result<std::string>(const base::Context&, std::string_view title,
                                          std::string_view suggested_name, std::string_view mime)>
      pick_export_destination;
  std::function<base::Result<std::string>(const base::Context&, const LiveClient&,
                                          std::string_view history_id, int64_t part,
                                          std::string_view destination)>
      write_exported_history_part;
  std::function<void(std::string_view path)> reveal_exported_file;
  // Clears the whole history as its own busy operation (settings workspace); the confirmation of
  // "history:clear-all" runs it.
  std::function<void(ViewState&)> clear_all_history;
  // Switches the window to a page as its rail does (a page without a workspace: nothing), and
  // leaves the settings for the page they were entered from. The shell installs both.
  std::function<void(ViewState&, std::string_view page)> switch_workspace;
  std::function<void(ViewState&)> return_from_settings;
  // Opens the plugin pages on one plugin's settings (empty: the pages' start); installed with
  // the plugins workspace.
  std::function<void(ViewState&, std::string_view id)> open_plugin_settings;
  // Opens the quick panel through the host (Desktop::SetQuickPanelOpener); empty: no opener.
  std::function<void()> open_quick_panel;
};

struct ViewState {
  std::string page = "history";
  std::string prev_workspace;
  std::string theme = "system";
  std::string layout = "list";
  double grid_size = 0.4;
  desktopkit::NavState nav;       // Value "all" from NewDesktop
  desktopkit::NavState settings;  // Value "general" from NewDesktop
  std::string device_list = "local";
  int zoom_step = 0;
  bool compact = false, ultra_narrow = false, sidebar_hidden = false;
  std::string selected;
  // The pending confirmation and the lightweight-close dialog, drawn over every page.
  mainprompts::Confirmation confirm;
  mainprompts::LightweightClose lightweight_close;
  std::string dock_copied_id;
  int64_t dock_copied_until = 0;
  std::function<void(int)> pending_count_changed;
  int last_pending_count = 0;
  std::vector<std::string> preferred_languages;
  std::string language;
  bool window_hidden = false;
  // This frame's page shows by itself whether the window reaches the service (the fresh history
  // page's pill), so the shell draws no connection status of its own. Cleared every frame.
  bool page_shows_connection = false;

  vadorir::ToastStore toasts;
  ToastMemory toast_memory;

  HistoryViewState history;
  DevicesViewState devices;
  SettingsViewState settings_pages;
  AboutState about;
  AuditViewState audit;
  TransferViewState transfers;
  WorkspaceSeams seams;

  std::unique_ptr<LiveState> live;
};

}  // namespace zuvi::desktopui
