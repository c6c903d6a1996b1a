// The helper role's ready step, run as the main loop's first task: the global shortcuts, the
// action cue's and the floating stack's loops, the tray icon and its menu, the settings' follower
// and the role's background work, each started by a step of its own.
//
//   TrayReady ready{.o = o, .ctx = ctx, .loop = loop, ...};
//   loop.Post([&ready] { ready(); });
//   loop.Run();
//   for (std::thread& t : threads) t.join();
//
// Thread safety: Run and its steps run on the main loop; everything the step holds by reference
// is the role's, outlives the loop and the threads it starts, which the role joins.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/desktop/internal/cuehelper/coordinator.h"
#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"
#include "app/desktop/internal/helper/deps.h"
#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/stack.h"
#include "app/desktop/internal/helper/tray_role.h"
#include "app/desktop/internal/helper/tray_steps.h"
#include "app/desktop/internal/notifications/notifications.h"
#include "app/desktop/internal/quickpanel/platform.h"
#include "app/desktop/internal/resourcereport/resourcereport.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "app/desktop/internal/trayicon/tray.h"
#include "base/context.h"
#include "internal/localapi/localapi.h"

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

struct TrayReady {
  const TrayOptions& o;
  const base::Context& ctx;
  MainLoop& loop;
  TrayRuntime& rt;
  RolePhaseEnd& end_role_phase;
  bool launcher_start = false;
  // The cue's shortcut has a registrar of its own, made here.
  std::unique_ptr<globalshortcuts::KeyRegistrar>& cue_keys;
  cuehelper::Coordinator& cue;
  std::shared_ptr<stackhelper::Coordinator> stack;
  std::shared_ptr<quickpanel::Platform> paste;
  RoleOps& stack_roles;
  StackOverlayQueue& stack_overlay;
  std::shared_ptr<NoTrayNotice> no_tray;
  notifications::Service& notices;
  api::Client& client;
  resourcereport::Reporter* resources = nullptr;
  // Made here: the tray, and what tells it of a new update owner.
  trayicon::TrayController& tray;
  std::function<void()>& owner_changed;
  // The threads started here, joined by the role once the loop has ended.
  std::vector<std::thread>& threads;

  // The ready hook: each step below in turn.
  void operator()();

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
};

}  // namespace zuvi::helper
