// The main window as the gui role's session builds it: the live model of the running service, the
// shell and every workspace, put together behind guisession::MainWindow.
//
//   auto main = mainwindow::NewMainWindow(runtime_ctx, std::move(host));
//   session host's build_main returns it; the session calls Poll and View every frame.
//
// Thread safety: NewMainWindow and every method of the result run on the UI thread; host.wake may
// be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/update_status.h"
#include "app/desktop/internal/desktopui/windows/main/exportaction/export_host.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "app/desktop/internal/guisession/session.h"
#include "base/context.h"
#include "base/error.h"
#include "gui/ui.h"

namespace zuvi::desktopui::mainwindow {

// What the gui role lends the main window. Empty functions: the host has no such facility.
struct MainWindowHost {
  std::string socket;                 // the service's local API socket
  std::string display;                // the X display secrets are copied on; "": $DISPLAY
  std::function<void()> wake;         // asks the window for a frame; any thread
  std::function<void()> quit;         // Ctrl+Q: quit the whole application
  std::function<bool()> system_dark;  // the platform reports a dark appearance
  std::vector<std::string> preferred_languages;
  // A restart through the helper (full: the service too) and the service's stop followed by the
  // application's quit; done gets the outcome on a background thread.
  std::function<void(bool full, std::function<void(base::Status)> done)> restart;
  std::function<void(std::function<void(base::Status)> done)> stop_service_and_quit;
  // Leaves the main window for the migration from the running application.
  std::function<void()> open_migration;
  // Sends a command without payload to the helper role (the test notification), within ctx.
  std::function<base::Status(const base::Context& ctx, std::string_view command)> call_helper;
  // The number of devices waiting for approval, on every change (the launcher badge).
  std::function<void(int)> pending_count_changed;
  // The first frame that shows the current history result has been drawn.
  std::function<void()> first_history_frame;

  // Whether the window was created with the system's own frame; unknown when the host does not
  // say (the settings then never ask to reopen it for a frame change).
  std::optional<bool> window_frame;
  // The window's chrome when the host draws its own frame: toolbar controls with the widths
  // they keep free, a decorator of the root, the corner radius (0 or less: none).
  std::function<void(gui::Ui&)> toolbar_leading;
  std::function<void(gui::Ui&)> toolbar_trailing;
  float host_leading_w = 0, host_trailing_w = 0;
  std::function<void(gui::Ui&, gui::El& root, float scale, bool dark)> decorate_root;
  std::function<float()> window_corner_radius;
  // Closing in the lightweight mode: whether the user asked not to be told again, and the
  // host's close (the flag: "don't ask again" was ticked now).
  bool lightweight_close_dismissed = false;
  std::function<void(bool dont_ask_again)> lightweight_close;
  // The announcements the user dismissed for good, and the host's record of a new dismissal.
  std::vector<std::string> dismissed_announcements;
  std::function<void(const std::string& id)> dismiss_announcement;
  // The host's own save dialog and show-in-folder for exported files; empty: the desktop's.
  exportaction::SaveExportFile save_export_file;
  exportaction::RevealFile reveal_file;

  // The helper's state as the host last saw it, read every frame (none must block), and the
  // retries that return at once and do their work elsewhere.
  std::function<std::pair<bool, std::string>()> login_status;  // registered at login, error
  std::function<void()> retry_login;
  std::function<settings::ShortcutStatus()> quick_shortcut_status;
  std::function<void()> retry_quick_shortcut;
  std::function<bool()> clipboard_unavailable;
  // The about page's update controls. update_check returns at once; its done runs later on the
  // UI thread, only while the main window exists, with the check's outcome.
  std::function<UpdateStatus()> update_read;
  using UpdateCheckDone =
      std::function<void(std::string_view owner, bool supported, const base::Status& err)>;
  std::function<void(UpdateCheckDone done)> update_check;
  std::function<void(std::optional<bool> auto_check, std::optional<bool> auto_download)>
      update_set_prefs;
};

// The main window with what its host asks of it besides the session's calls.
class MainWindow : public guisession::MainWindow {
 public:
  // The window is being closed in the lightweight mode: true when it may close now; false when
  // it explains the mode first (the host's lightweight_close closes it afterwards).
  virtual bool RequestLightweightClose() = 0;
  // No read of the service in flight or waiting to be applied (Desktop::Idle).
  virtual bool Idle() const = 0;
  // The commands the window's code needs that no part of it handles ("zuvi::desktopui::cmd::..."),
  // each also logged once when the window is made; none when every part is there.
  virtual std::vector<std::string> CommandsWithoutHandler() const = 0;
};

std::unique_ptr<MainWindow> NewMainWindow(const base::Context& runtime, MainWindowHost host);

}  // namespace zuvi::desktopui::mainwindow
