#include "app/desktop/cmd/duvi-rererid/roles.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

#include "app/desktop/cmd/duvi-rererid/cue_entry.h"
#include "app/desktop/cmd/duvi-rererid/desktop.h"
#include "app/desktop/cmd/duvi-rererid/gui_role.h"
#include "app/desktop/cmd/duvi-rererid/panel_role.h"
#include "app/desktop/cmd/duvi-rererid/paste_platform.h"
#include "app/desktop/cmd/duvi-rererid/stack_entry.h"
#include "app/desktop/cmd/duvi-rererid/update_entry.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/tray_role.h"
#include "app/desktop/internal/lifecycle/lifecycle.h"
#include "base/defer.h"
#include "base/json.h"
#include "base/sync.h"
#include "gui/system_languages.h"
#include "gui/system_preferences.h"
#include "internal/localapi/localapi.h"
#include "internal/localpaths/localpaths.h"
#include "internal/observability/crash_output.h"
#include "internal/observability/exceptions.h"
#include "internal/observability/startup.h"
#include "internal/servicelaunch/servicelaunch.h"

namespace zuvi::desktopcli {

namespace {

std::atomic<bool> g_background{false};
MainWindowFactory g_main_window;  // set before any role runs

constexpr int64_t kPanicReportMs = 1'500;

base::Status RunEntry(const std::string& role, config::Manager& manager, const std::string& dir) {
  if (role == "helper") {
    helper::TrayOptions o;
    o.dir = dir;
    ZUVI_ASSIGN_OR_RETURN(o.socket, localpaths::Socket());
    ZUVI_ASSIGN_OR_RETURN(o.executable, servicelaunch::Sibling());
    o.settings = &manager;
    o.background = BackgroundFlag();
    o.preferred_languages = gui::ReadPreferredLanguages();
    o.system_dark = [] { return gui::ReadSystemPreferences().dark_mode; };
    o.paste_platform = [] { return OpenPastePlatform(); };
    return helper::RunTray(o);
  }
  if (role == "quick-panel") {
    return RunPanel(manager, [] { return OpenPastePlatform(); });
  }
  if (role == "update") return RunUpdateRole(manager, dir);
  if (role == "cue") return RunCueRole(manager, dir);
  if (role == "stack") return RunStackRole(manager, dir);
  if (role == "gui") {
    GuiRoleOptions o;
    o.dir = dir;
    ZUVI_ASSIGN_OR_RETURN(o.socket, localpaths::Socket());
    o.manager = &manager;
    o.main_window =
        g_main_window ? g_main_window : MainWindowFactory(desktopui::mainwindow::NewMainWindow);
    return RunGuiRole(std::move(o));
  }
  return base::Err("unknown desktop role");
}

}  // namespace

void SetBackgroundFlag(bool background) { g_background = background; }
void SetMainWindowFactory(MainWindowFactory factory) { g_main_window = std::move(factory); }
bool BackgroundFlag() { return g_background.load(); }

std::string CrashName(const std::string& role) {
  if (role == "helper") return "tray";
  if (role == "quick-panel") return "quick_panel";
  if (role == "stack") return "stack";
  if (role == "update") return "update";
  return "gui";  // gui, cue and anything unknown
}

void ReportDesktopPanic(const std::string& state_dir, const std::string& crash_name,
                        const std::string& message) {
  observability::ExceptionReport report =
      observability::BuildPanicReport("desktop", crash_name, message, 2);
  if (base::Result<std::string> socket = localpaths::Socket()) {
    api::Client client(*socket);
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kPanicReportMs);
    if (base::Result<std::string> json = base::json::Marshal(report)) {
      if (client.SendException(ctx, base::json::Raw{*json})) return;
    }
  }
  (void)observability::WritePendingException(state_dir, report);
}

base::Status RunRole(const std::string& role, config::Manager& manager) {
  const std::string crash = CrashName(role);
  base::Result<std::string> dir = localpaths::Dir();
  if (!dir) return RunEntry(role, manager, "");
  std::function<void()> undo = [] {};
  if (auto installed = observability::InstallCrashOutput(*dir, crash)) undo = *installed;
  base::Defer run_undo(undo);
  try {
    return RunEntry(role, manager, *dir);
  } catch (const std::exception& e) {
    ReportDesktopPanic(*dir, crash, e.what());
    throw;
  } catch (...) {
    ReportDesktopPanic(*dir, crash, "unknown exception");
    throw;
  }
}

}  // namespace zuvi::desktopcli
