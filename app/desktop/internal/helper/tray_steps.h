// The helper role's steps that RunTray takes in order: each builds what one part of the role
// works with (the runtime's dependencies, the cue's and the stack's, the hooks of the menu and the
// commands, the notifications, the update ownership) from the role's options and what the role
// made before it. Everything handed in by reference is the role's and outlives what is built.
//
//   TrayRuntime::Create(ctx, cancel, o.settings, RuntimeDeps(o));
//   cuehelper::Coordinator cue(CueDeps(o, *rt, cue_client, cue_roles, cue_keys, loop));
//
// Thread safety: each function is called on the role's main thread before the main loop runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/appupdates/ownership.h"
#include "app/desktop/internal/cuehelper/coordinator.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"
#include "app/desktop/internal/helper/deps.h"
#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/stack.h"
#include "app/desktop/internal/helper/tray_role.h"
#include "app/desktop/internal/lifecycle/login_registration.h"
#include "app/desktop/internal/notifications/notifications.h"
#include "app/desktop/internal/quickpanel/platform.h"
#include "app/desktop/internal/resourcereport/resourcereport.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "app/desktop/internal/trayicon/tray.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/localapi.h"
#include "internal/observability/startup.h"

namespace zuvi::helper {

// Takes the launcher's start flag out of the environment, so that no process started from here
// sees it, and says whether it was set.
bool TakeLauncherStartFlag();

// The helper belongs to the X session it started in: when that display's server ends (the user
// logged out), it ends as on a termination signal, so that the next session's launcher starts a
// helper of its own rather than handing its windows to this one's dead display. The watch's stop.
std::function<void()> EndWithTheDisplay(const std::function<void()>& cancel);

// The runtime's dependencies: the profile, the service, the view roles and the setup state of the
// options, with the helper's standard error as its log.
Deps RuntimeDeps(const TrayOptions& o);

// Ends the role's start-up phase once, with the first outcome it is given.
class RolePhaseEnd {
 public:
  explicit RolePhaseEnd(startuptrace::EndFunc end) : end_(std::move(end)) {}
  void operator()(const base::Status& st);

 private:
  startuptrace::EndFunc end_;
  bool ended_ = false;
};

// The registrar of the global shortcuts, its presses run on the main loop: the options' own, else
// the session's.
std::unique_ptr<globalshortcuts::KeyRegistrar> OpenKeyRegistrar(const TrayOptions& o,
                                                                MainLoop& loop,
                                                                const base::Context& ctx);

// What the action cue's coordinator works with: the settings, the service, the cue role and the
// session's keys, all owned by the caller and outliving the coordinator.
cuehelper::Deps CueDeps(const TrayOptions& o, TrayRuntime& rt, api::Client& cue_client,
                        RoleOps& cue_roles,
                        std::unique_ptr<globalshortcuts::KeyRegistrar>& cue_keys, MainLoop& loop);

// The floating stack's coordinator's options: its snapshots go through changes; the session keys
// and the Ctrl+V interception live on the main loop.
stackhelper::Options StackOptions(const TrayOptions& o, MainLoop& loop, const base::Context& ctx,
                                  std::shared_ptr<SnapshotGate> changes);

// The role and its pipe: the stack's and the cue's commands, every other one the runtime's.
base::Result<std::unique_ptr<desktopprocess::Owner>> AcquireHelperRole(
    const base::Context& ctx, const std::string& dir, TrayRuntime& rt, cuehelper::Coordinator& cue,
    std::shared_ptr<stackhelper::Coordinator> stack);

// The runtime's login hook: applies the launch-at-login setting on the main loop.
std::function<LoginResult(bool force)> LoginHook(
    MainLoop& loop, std::unique_ptr<lifecycle::LoginRegistration>& login, config::Manager* settings,
    const base::Context& ctx);

// The session's paste platform of the options; one that says the session is unsupported without.
std::shared_ptr<quickpanel::Platform> PastePlatformOf(const TrayOptions& o);

// The runtime's capture hook: the quick panel's target, captured on the main loop.
std::function<PanelActivation()> CaptureHook(MainLoop& loop, const base::Context& ctx,
                                             std::shared_ptr<quickpanel::Platform> paste);

// The notifier of the options, else the session's notification server.
std::shared_ptr<platform::Notifier> NotifierOf(const TrayOptions& o);

// The notifications' options: delivered through notifier, the one follower of the service's
// events feeding the cue and the stack too; a click opens the main window at the notification's
// route.
notifications::Options NoticeOptions(const TrayOptions& o,
                                     const std::shared_ptr<platform::Notifier>& notifier,
                                     cuehelper::Coordinator& cue,
                                     std::shared_ptr<stackhelper::Coordinator> stack,
                                     TrayRuntime* r);

// The helper's own resource use, always attributed to the background.
std::unique_ptr<resourcereport::Reporter> TrayResourceReport(const base::Context& ctx,
                                                             const TrayOptions& o);

// Update ownership's hooks: the owner probe, the build's registration and the update
// preferences through the service; owner_changed is filled in once the tray exists.
appupdates::OwnershipHooks UpdateOwnershipHooks(api::Client& client, TrayRuntime* r,
                                                std::function<void()>& owner_changed);

// The tray menu's entries, each run on the runtime's native tasks.
trayicon::TrayActions TrayMenuActions(TrayRuntime* r);

}  // namespace zuvi::helper
