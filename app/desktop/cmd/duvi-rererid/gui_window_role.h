// The gui role's window part: once the role is owned, the helper runs and the GUI framework is
// up, the UI thread, the role's tasks and the helper's watch, the helper's record, the desktop
// session and the controller, made in this order and ended in the reverse; Run opens the window
// as the application's first task and runs the application until it quits.
//
//   GuiWindowRole window(GuiRoleBase{.options = options, .dir = dir, ...});
//   return window.Run();
//
// Thread safety: made, run and ended on the role's main thread, which becomes the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/desktop/cmd/duvi-rererid/gui_controller.h"
#include "app/desktop/cmd/duvi-rererid/gui_record.h"
#include "app/desktop/cmd/duvi-rererid/gui_role.h"
#include "app/desktop/cmd/duvi-rererid/gui_role_steps.h"
#include "app/desktop/cmd/duvi-rererid/gui_session_host.h"
#include "app/desktop/cmd/duvi-rererid/gui_window.h"
#include "app/desktop/cmd/duvi-rererid/role_tasks.h"
#include "app/desktop/cmd/duvi-rererid/ui_thread.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopstartup/desktopstartup.h"
#include "app/desktop/internal/guisession/commands.h"
#include "app/desktop/internal/guisession/session.h"
#include "app/desktop/internal/resourcereport/resourcereport.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"
#include "base/context.h"
#include "base/defer.h"
#include "base/error.h"
#include "base/sync.h"
#include "gui/sdl_host.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/manager.h"
#include "platform/launcher_badge.h"

namespace zuvi::desktopcli {

// What the gui role made before its window part, owned by RunGuiRole and outliving that part.
struct GuiRoleBase {
  const GuiRoleOptions& options;
  const std::string& dir;
  const std::string& socket;
  config::Manager& manager;
  // The role's context, ended by will-quit too, and its cancel.
  const base::Context& ctx;
  base::CancelFunc& cancel;
  // The profile's setup state, replaced when the wizard opens again.
  std::unique_ptr<setupflow::Flow>& flow;
  bool setup_required = false;
  const std::string& startup_kind;
  std::unique_ptr<desktopstartup::Client>& startup;
  // Set once the window shows its first screen; the commands wait for it and the host.
  base::Event& window_ready;
  std::atomic<const guisession::GuiCommandHost*>& commands;
  // Whether the helper is told that the window process ended on its own, set at the end.
  bool& notify_closed;
  desktopprocess::Owner& owner;
  std::unique_ptr<resourcereport::Reporter>& resources;
  std::unique_ptr<gui::SdlApp>& app;
};

class GuiWindowRole {
 public:
  explicit GuiWindowRole(const GuiRoleBase& base);
  // Ends the role's context, the session, the tasks and the settings' follower, then the role's
  // pipe: no command may still reach the controller once it is gone.
  ~GuiWindowRole();
  GuiWindowRole(const GuiWindowRole&) = delete;
  GuiWindowRole& operator=(const GuiWindowRole&) = delete;

  // Opens the window as the application's first task and runs the application until it quits;
  // a window that cannot be opened is the error.
  base::Status Run();

 private:
  // The desktop session's host: the preparing screen, the wizard and the main window.
  guisession::SessionHost SessionHostOf();
  // The ready step: the window, its first screen, the settings' follower and the end of the
  // role's context.
  void OpenTheWindow();

  const GuiRoleBase b_;
  UiThread ui_;
  Tasks tasks_;
  // A helper that dies while the window runs is started again.
  std::pair<base::Context, base::CancelFunc> watch_;
  base::Defer stop_watching_;
  // The devices waiting for approval, on the application's icon.
  std::unique_ptr<platform::LauncherBadge> badge_;
  gui::SdlWindow* win_ = nullptr;
  std::shared_ptr<gui::WakeHandle> waker_;
  GuiController* controller_ptr_ = nullptr;
  api::Client client_;
  const std::function<void()> redraw_;
  const std::function<void()> post_quit_;
  // The helper's status as the main window reads it, and its requests made for the window.
  GuiRecord record_;
  // A request for the window on a thread of its own, within its own limit.
  const InBackground in_background_;
  const LanguageFn language_;
  // The wizard over the current setup state; the session is filled in once it exists.
  guisession::Session* session_ptr_ = nullptr;
  const WizardMaker make_wizard_;
  // The window's operations for caption buttons drawn in the content (a window without the
  // system frame): a close goes the way the window manager's does.
  const windowchrome::Actions caption_actions_;
  // Whether the window was opened with the system frame (set before any screen is built).
  bool system_frame_ = false;
  // The wizard being replaced still reads the state it was built over until the session drops
  // it, so that state is kept until the next replacement.
  std::unique_ptr<setupflow::Flow> replaced_flow_;
  guisession::Session session_;
  // The controller of the window's life and of the role's commands.
  std::atomic<uint64_t> main_handle_{0};
  GuiController controller_;
  const guisession::GuiCommandHost command_host_;
  base::Status window_error_;
};

}  // namespace zuvi::desktopcli
