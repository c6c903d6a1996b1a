// The helper role's single runtime record: whether the background service is wanted and running,
// whether desktop integration is paused or the helper is retiring, the service process it owns,
// the status it reports to the other roles, and the operations that start, supervise, restart and
// stop the service, launch and close the view roles, open the main window and the quick panel, and
// answer the helper's role commands.
//
//   auto rt = helper::TrayRuntime::Create(ctx, cancel, manager, deps);
//   rt->SetQuit([&] { loop.Quit(); });
//   ...                                      // hooks, then the ready signal
//   rt->MarkNativeReady();
//   std::thread([&] { rt->Supervise(); });
//   owner = desktopprocess::Acquire(ctx, dir, "helper", handler that calls rt->Handle);
//   rt->Close();                             // at exit: view roles, then the owned service
//
// Lock order: opening_ before panel_launch_; opening_ before runtime_mu_ before mu_; runtime_mu_
// before bg_start_mu_. panel_launch_ is never taken while runtime_mu_ is held, and mu_ is never
// held across a call to another process.
//
// Thread safety: every method may be called from any thread at once. Hooks are set before
// MarkNativeReady (or before the first command that uses them) and never change afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopstartup/desktopstartup.h"
#include "app/desktop/internal/helper/deps.h"
#include "app/desktop/internal/quickpanel/activation.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "internal/localconfig/manager.h"
#include "internal/releaseinfo/releaseinfo.h"

namespace zuvi::appupdates {
class Ownership;
}  // namespace zuvi::appupdates

namespace zuvi::helper {

// How long quitting the helper waits for the update role to close.
inline constexpr int64_t kUpdateCloseMs = 3'000;

struct ShortcutStatus {
  std::string requested;
  std::string effective;
  std::string error;
  bool operator==(const ShortcutStatus&) const = default;
};

struct UpdateStatus {
  bool supported = false;
  std::string owner;
  bool auto_check_update = false;
  bool auto_download_update = false;
  std::string available_version;
  bool operator==(const UpdateStatus&) const = default;
};

struct UpdatePrefsRequest {
  std::optional<bool> auto_check_update;
  std::optional<bool> auto_download_update;
};

// The status every role answers to "status".
struct RoleStatus {
  bool ready = false;
  bool setup_required = false;
  bool paused = false;
  bool visible = false;
  bool focused = false;
  int64_t service_pid = 0;
  ShortcutStatus shortcut;
  bool login_enabled = false;
  std::string login_error;
  UpdateStatus updates;
  bool clipboard_unavailable = false;
};

// The window the quick panel pastes into later.
using Target = quickpanel::Target;

// The payload of "activate" sent to the quick-panel role.
using PanelActivation = quickpanel::PanelActivation;

struct LoginResult {
  bool enabled = false;
  std::string message;
};

inline const base::ErrorKind kErrUnknownCommand{"unknown tray command"};
inline const base::ErrorKind kErrOperationInProgress{"another desktop operation is in progress"};
inline const base::ErrorKind kErrSetupRequired{"desktop setup is required"};
inline const base::ErrorKind kErrPaused{"desktop integration is paused"};
inline const base::ErrorKind kErrPausedForMigration{"desktop integration is paused for migration"};
inline const base::ErrorKind kErrIndependentService{"independent service blocks offline migration"};
inline const base::ErrorKind kErrInvalidStartupMode{"invalid Desktop startup mode"};
inline const base::ErrorKind kErrUnsupportedOperation{"unsupported operation"};

struct Deps {
  std::string dir;     // the profile's state directory
  std::string socket;  // the service socket
  ServiceOps service;
  RoleOps roles;
  SetupOps setup;
  int64_t self_pid = 0;  // this process (the panel's target checks)
  // Supervision's tick; after starts that failed in a row it waits twice as long each time, up to
  // supervise_cap_ms.
  int64_t supervise_ms = 2'000;
  int64_t supervise_cap_ms = 60'000;
  // Writes one line to the helper's log (every failed start of the service, with its cause);
  // absent: nothing is written.
  std::function<void(std::string_view line)> log;
  // Allows a process to take the foreground; a no-op where the platform has no such rule.
  std::function<void(int64_t pid)> allow_foreground;
  // The application's version, as timed starts record it.
  std::string version = std::string(releaseinfo::Version());
};

// What the quick panel's activation uses: the role IPC, this process's ID (a target in this
// process is never pasted into), the foreground permission, the capture of the target (none: no
// target) and the launcher of the panel role.
struct ActivationEnv {
  const RoleOps& roles;
  int64_t self_pid = 0;
  std::function<void(int64_t pid)> allow_foreground;
  std::function<PanelActivation()> capture;
  std::function<base::Result<desktopprocess::Info>(const base::Context&)> launch;
};

// The quick-panel role's answer to "status": asked is the call's outcome, json its result.
struct PanelStatusReply {
  base::Status asked;
  std::string json;
};
PanelStatusReply AskPanelStatus(const base::Context& ctx, const RoleOps& roles);

// Shows, focuses or toggles the quick panel: a visible panel is closed, switched to favourites or
// focused; otherwise the target is captured and checked, the panel role launched or reached, and
// "activate" sent with the record. start_ns: when the request began (monotonic nanoseconds).
base::Status ActivateQuickPanel(const base::Context& ctx, const ActivationEnv& env,
                                const std::string& action, const std::string& trigger,
                                int64_t start_ns);
// The same with the role's status already asked (AskPanelStatus, once the request began), for a
// caller that asks it together with requests of its own.
base::Status ActivateQuickPanelWithStatus(const base::Context& ctx, const ActivationEnv& env,
                                          const PanelStatusReply& panel_status,
                                          const std::string& action, const std::string& trigger,
                                          int64_t start_ns);

// The quick-panel role's way back to the main window: through the helper, starting it when it
// does not serve.
base::Status OpenMainFromPanel(const base::Context& ctx, const RoleOps& roles,
                               const std::string& action);

class TrayRuntime {
 public:
  // The runtime for the profile in deps; paused exactly when setup is still required.
  static base::Result<std::unique_ptr<TrayRuntime>> Create(base::Context ctx,
                                                           base::CancelFunc cancel,
                                                           config::Manager* settings, Deps deps);
  ~TrayRuntime();  // waits for the background tasks it started and its replies' afters
  TrayRuntime(const TrayRuntime&) = delete;
  TrayRuntime& operator=(const TrayRuntime&) = delete;

  // Replaces the root context by the same context carrying the start-up log.
  void SetContext(base::Context ctx);
  const base::Context& context() const { return ctx_; }
  const Deps& deps() const { return deps_; }

  // Hooks (set before use; see the header comment).
  std::function<void()> quit;
  std::function<PanelActivation()> capture;
  std::function<ShortcutStatus(bool force)> shortcut;
  std::function<LoginResult(bool force)> login;
  std::function<base::Result<UpdateStatus>(const base::Context&)> check_updates;
  // Resolves the update owner without opening the update window; absent: check_updates serves.
  std::function<base::Result<UpdateStatus>(const base::Context&)> resolve_updates;
  std::function<UpdateStatus(const UpdatePrefsRequest&)> update_prefs;
  // Registers the build for background update checks; run on a thread of its own after every
  // successful start of the service (while check_updates exists), with the runtime's context.
  std::function<void(const base::Context&)> register_updates;
  std::function<base::Status(const base::Context&)> test_notification;
  // Starts or ends an empty floating-stack session (the global shortcut); absent: no stack.
  std::function<void()> toggle_stack;
  // The main window closed and the helper stays (the normal mode); on the pipe's thread.
  std::function<void()> gui_closed_in_background;

  // The GUI side is ready: commands that wait for it proceed.
  void MarkNativeReady() { native_ready_.Set(); }
  base::Status AwaitNativeReady(const base::Context& ctx) { return native_ready_.Wait(ctx); }

  // The role status (never changes the stored state).
  RoleStatus Status();
  bool IsReadyFast();
  bool IsRetiring();
  void MarkCloseAllViews();
  bool Paused();
  void SetShortcutStatus(ShortcutStatus s);
  void SetLogin(const LoginResult& r);
  UpdateStatus CurrentUpdater();
  void SetUpdateStatus(UpdateStatus s);

  // Update preparation: views closed, the owned service stopped, the helper retiring. On failure
  // the runtime is restored. REQUIRES: opening_ not held by the caller.
  base::Status PrepareUpdate(const base::Context& ctx);
  // Undoes a successful preparation whose reply was lost.
  void RecoverUpdatePreparation();
  // Sets check_updates, resolve_updates, update_prefs and register_updates from updates, which
  // must outlive the runtime's use of them; the recorded status takes the owner from it.
  void UseUpdateOwnership(appupdates::Ownership& updates);
  // Starts or reaches the update role, lets it take the foreground and asks it to check, retrying
  // every 50 ms while it does not serve yet.
  base::Status OpenUpdateWindow(const base::Context& ctx);

  // Service ownership.
  // in_use: what the start does while another process holds the profile.
  base::Status StartMeasured(const base::Context& ctx, const std::string& mode,
                             WhileInUse in_use = WhileInUse::kWait);
  void BeginAsyncStartup(const std::string& mode);
  // (an attempt existed, its error)
  std::pair<bool, base::Status> AwaitAsyncStartup(const base::Context& ctx);
  void ClearAsyncStartup();
  bool PauseAdmission();
  using StopFunc = std::function<base::Status(OwnedService&)>;
  base::Status StopRuntime(bool require_owned, const StopFunc& stop);
  base::Status Restart(bool runtime, const std::string& action);
  // Starts the service again when it is gone, until the root context ends. Starts that failed in a
  // row, a profile held by another process included, are spaced by pauses that double from
  // supervise_ms up to supervise_cap_ms.
  void Supervise();
  // At exit; may be called more than once.
  void Close();
  // Whether a service process is owned right now.
  bool OwnsService();

  // View roles.
  base::Result<desktopprocess::Launched> LaunchRoleWithExit(const base::Context& ctx,
                                                            std::string_view role,
                                                            const std::vector<std::string>& env,
                                                            const std::vector<std::string>& args);
  base::Status CloseViews(const base::Context& ctx, const std::vector<std::string>& roles);
  void PrewarmPanel();

  // Opening the main window and the quick panel. Opening the main view (action "" or "main")
  // times a start when none is being timed, from began_ns (monotonic nanoseconds; 0: now).
  base::Status OpenGUIAction(const base::Context& ctx, const std::string& action,
                             int64_t began_ns = 0);
  base::Status OpenGUIForStartup(const base::Context& ctx, const std::string& action,
                                 const std::shared_ptr<desktopstartup::Attempt>& attempt = nullptr);
  // With an attempt: the gui role gets its token in the environment and the activation.
  base::Status OpenGUILockedForStartup(
      const base::Context& ctx, const std::string& action,
      const std::shared_ptr<desktopstartup::Attempt>& attempt = nullptr);
  base::Status OpenPanelActionTrigger(const base::Context& ctx, const std::string& action,
                                      const std::string& trigger);
  base::Status OpenPanelFiltered(const base::Context& ctx, bool favorites);

  // Runs fn on a thread of its own; the runtime waits for it before it is destroyed.
  void RunBackground(std::function<void()> fn);
  // A reply whose after runs on the role pipe's own thread, which is detached and may run once
  // the main loop has ended: the runtime (and what its hooks reach) outlives it.
  desktopprocess::Reply ReplyThen(std::function<void(bool delivered)> after);
  // A request of the tray menu, a shortcut or a notification: run in the background on the
  // runtime's context limited to limit_ms, its error dropped, so the UI thread never waits on it.
  static constexpr int64_t kNativeAsyncMs = 45'000;
  void NativeAsync(std::function<base::Status(const base::Context&)> fn,
                   int64_t limit_ms = kNativeAsyncMs);
  // Waits until the background work started so far has ended, or ctx ends.
  base::Status SettleBackground(const base::Context& ctx) { return background_.Wait(ctx); }

  // The timed start whose token is token, if it is current.
  std::shared_ptr<desktopstartup::Attempt> CurrentStartup(const std::string& token) {
    return startup_tracker_.Current(token);
  }

  // The command table.
  base::Result<desktopprocess::Reply> Handle(const base::Context& ctx, const std::string& command,
                                             const std::string& payload);

 private:
  TrayRuntime(base::Context ctx, base::CancelFunc cancel, config::Manager* settings, Deps deps)
      : ctx_(std::move(ctx)),
        cancel_(std::move(cancel)),
        settings_(settings),
        deps_(std::move(deps)) {}

  struct StartAttempt {
    base::Event done;
    base::Status err;  // written before done is set
  };

  bool IsRetiringLocked() const;  // REQUIRES: mu_ held
  void Log(std::string_view line) const {
    if (deps_.log) deps_.log(line);
  }
  std::string DesktopMode();
  base::Status Startup(const base::Context& ctx, const std::string& payload, bool background);
  base::Status StartRuntimeCommand(const base::Context& ctx, const std::string& payload);
  base::Status PauseRuntime(const base::Context& ctx);
  base::Result<desktopprocess::Reply> GUIClosed(const base::Context& ctx);
  base::Result<desktopprocess::Reply> Quit();
  // Not paused, the service started again, the shortcuts applied again. REQUIRES: opening_ held.
  void RestoreUpdateRuntime();

  base::Context ctx_;
  base::CancelFunc cancel_;
  config::Manager* settings_;  // may be null in tests: mode "normal"
  Deps deps_;
  // The current start-up attempt (timed desktop starts).
  desktopstartup::Tracker startup_tracker_{
      desktopstartup::TrackerOptions{deps_.dir, deps_.version, nullptr}};

  base::Event native_ready_;

  std::mutex opening_;
  std::mutex panel_launch_;

  std::mutex runtime_mu_;
  bool wanted_ = false;                             // guarded by runtime_mu_
  std::unique_ptr<OwnedService> service_;           // guarded by runtime_mu_
  std::optional<base::CancelFunc> adapter_cancel_;  // guarded by runtime_mu_

  std::mutex mu_;
  bool paused_ = false;           // guarded by mu_
  bool retiring_ = false;         // guarded by mu_
  bool close_all_views_ = false;  // guarded by mu_
  RoleStatus state_;              // guarded by mu_

  std::mutex bg_start_mu_;
  std::shared_ptr<StartAttempt> bg_start_;  // guarded by bg_start_mu_

  base::WaitGroup background_;
  base::WaitGroup reply_afters_;  // the afters of replies made by ReplyThen, run or dropped
};

}  // namespace zuvi::helper

template <>
struct zuvi::base::json::Fields<zuvi::helper::ShortcutStatus> {
  using T = zuvi::helper::ShortcutStatus;
  static constexpr auto kList =
      FieldList{Field("requested", &T::requested), Field("effective", &T::effective),
                Field("error", &T::error)};
};

template <>
struct zuvi::base::json::Fields<zuvi::helper::UpdateStatus> {
  using T = zuvi::helper::UpdateStatus;
  static constexpr auto kList =
      FieldList{Field("supported", &T::supported), Field("owner", &T::owner),
                Field("auto_check_update", &T::auto_check_update),
                Field("auto_download_update", &T::auto_download_update),
                Field("available_version", &T::available_version, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::helper::UpdatePrefsRequest> {
  using T = zuvi::helper::UpdatePrefsRequest;
  static constexpr auto kList =
      FieldList{Field("auto_check_update", &T::auto_check_update, kOmitEmpty),
                Field("auto_download_update", &T::auto_download_update, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::helper::RoleStatus> {
  using T = zuvi::helper::RoleStatus;
  static constexpr auto kList =
      FieldList{Field("ready", &T::ready),
                Field("setup_required", &T::setup_required),
                Field("paused", &T::paused, kOmitEmpty),
                Field("visible", &T::visible),
                Field("focused", &T::focused, kOmitEmpty),
                Field("service_pid", &T::service_pid),
                Field("shortcut", &T::shortcut),
                Field("login_enabled", &T::login_enabled),
                Field("login_error", &T::login_error),
                Field("updates", &T::updates),
                Field("clipboard_unavailable", &T::clipboard_unavailable, kOmitEmpty)};
};
