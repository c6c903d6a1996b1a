// The helper role's part on its main loop, once it owns the role: the hooks of the menu and the
// commands, the notifications, the resource report and the update ownership with the quit
// handlers, made in this order and ended in the reverse; Run posts the ready step (the global
// shortcuts, the cue's and the stack's loops, the tray icon, the settings' follower and the
// role's background work, each a step of its own), runs the loop and shuts down in a fixed order.
//
//   TrayLoop role(TrayRoleBase{.o = o, .ctx = ctx, .loop = loop, ...});
//   return role.Run();
//
// Thread safety: made, run and ended on the role's main thread; the ready step and its steps run
// on the main loop. Everything TrayRoleBase holds is the role's and outlives the loop and the
// threads started here, which Run joins.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/desktop/internal/appupdates/ownership.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/helper/cue_and_stack.h"
#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/tray_role.h"
#include "app/desktop/internal/helper/tray_steps.h"
#include "app/desktop/internal/lifecycle/login_registration.h"
#include "app/desktop/internal/notifications/notifications.h"
#include "app/desktop/internal/quickpanel/platform.h"
#include "app/desktop/internal/resourcereport/resourcereport.h"
#include "app/desktop/internal/trayicon/tray.h"
#include "base/context.h"
#include "base/defer.h"
#include "base/error.h"
#include "internal/localapi/localapi.h"
#include "platform/desktop_notify.h"

namespace zuvi::helper {

// Says once that the helper runs on without a tray, when the main window closes and no tray
// shows the icon: the user has no other sign of it.
class NoTrayNotice {
 public:
  void Set(std::function<bool()> shown, std::function<void()> tell) {
    std::lock_guard lock(mu_);
    shown_ = std::move(shown);
    tell_ = std::move(tell);
  }
  void WindowClosed() {
    std::function<void()> tell;
    {
      std::lock_guard lock(mu_);
      if (told_ || !shown_ || shown_()) return;
      told_ = true;
      tell = tell_;
    }
    if (tell) tell();
  }

 private:
  std::mutex mu_;
  std::function<bool()> shown_;
  std::function<void()> tell_;
  bool told_ = false;
};

// What the helper role made before its loop part, owned by RunTray and outliving that part.
struct TrayRoleBase {
  const TrayOptions& o;
  // The base context, ended by a termination signal or the display's end, and its cancel.
  const base::Context& base_ctx;
  base::CancelFunc& cancel;
  // The context with the role's start-up log, and the log's close.
  const base::Context& ctx;
  const std::function<void()>& close_log;
  MainLoop& loop;
  TrayRuntime& rt;
  RolePhaseEnd& end_role_phase;
  bool launcher_start = false;
  CueAndStack& cs;
  std::shared_ptr<NoTrayNotice> no_tray;
  desktopprocess::Owner& owner;
};

class TrayLoop {
 public:
  explicit TrayLoop(const TrayRoleBase& base);
  TrayLoop(const TrayLoop&) = delete;
  TrayLoop& operator=(const TrayLoop&) = delete;

  // Runs the main loop from the ready step on until the role quits, then closes the runtime and
  // the role's pipe, joins the threads and lets go of the notifier, the settings and the report.
  base::Status Run();

 private:
  // The ready hook: each step below in turn.
  void Ready();
  // The global shortcuts: registered from now on, all released when the application quits.
  void InstallShortcuts();
  // The cue's registrar and its loop, stopped at quit before the loop ends.
  void StartCue();
  // The stack pastes through the session's paste platform, on this loop; its overlay closes at
  // quit.
  void StartStack();
  // The tray icon and its menu; without a tray the helper runs on and says so in its log, and the
  // first close of the main window says so to the user.
  void ShowTray();
  // The settings' changes reach the resource report, the tray, the login and shortcut state, the
  // cue, the stack and the panel's prewarm.
  void FollowSettings();
  // The login state, the start's own command, the pending notifications, the supervision of the
  // service and the end of the role's context, each on a thread of its own.
  void StartBackgroundWork();

  const TrayRoleBase b_;
  // Hooks for the menu and the commands; the panel's target is captured on the main loop with
  // the session's paste platform.
  std::unique_ptr<lifecycle::LoginRegistration> login_;
  std::shared_ptr<quickpanel::Platform> paste_;
  base::Defer close_paste_;
  // Notifications: a click opens the main window at the notification's route.
  std::shared_ptr<platform::Notifier> notifier_;
  notifications::Service notices_;
  api::Client client_;
  std::unique_ptr<resourcereport::Reporter> resources_;
  // Update ownership: the owner probe, the build's registration and the update preferences. The
  // helper's recorded status takes the owner from it and keeps the service's preferences; the
  // tray, once it exists, is told of a new owner.
  std::function<void()> owner_changed_;
  appupdates::Ownership updates_;
  // The runtime's background work (the registration after each start) uses updates: it has
  // ended before updates goes.
  base::Defer settle_updates_;
  std::vector<std::thread> threads_;
  trayicon::TrayController tray_;
};

}  // namespace zuvi::helper
