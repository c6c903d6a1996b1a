#include "app/desktop/internal/helper/runtime.h"

#include <thread>
#include <utility>

#include "internal/localapi/errors.h"
#include "internal/observability/startup.h"
#include "internal/servicelaunch/servicelaunch.h"

namespace zuvi::helper {

namespace {

constexpr int64_t kInspectMs = 1'000;
constexpr int64_t kSuperviseStartMs = 35'000;
constexpr int64_t kRestartCloseMs = 8'000;
constexpr int64_t kRestartStartMs = 45'000;
constexpr int64_t kCloseViewsMs = 8'000;
constexpr int64_t kStopOnExitMs = 30'000;

// Ends a start-up phase with the outcome of st.
void EndPhase(const startuptrace::EndFunc& end, const base::Status& st) {
  end(st ? nullptr : &st.error());
}

}  // namespace

base::Result<std::unique_ptr<TrayRuntime>> TrayRuntime::Create(base::Context ctx,
                                                               base::CancelFunc cancel,
                                                               config::Manager* settings,
                                                               Deps deps) {
  if (!deps.setup.required) deps.setup = NoSetupFlow();
  ZUVI_ASSIGN_OR_RETURN(bool required, deps.setup.required(deps.dir));
  std::unique_ptr<TrayRuntime> rt(
      new TrayRuntime(std::move(ctx), std::move(cancel), settings, std::move(deps)));
  rt->paused_ = required;
  rt->state_.setup_required = required;
  return rt;
}

TrayRuntime::~TrayRuntime() {
  (void)reply_afters_.Wait(base::Context::Background());
  (void)background_.Wait(base::Context::Background());
}

void TrayRuntime::SetContext(base::Context ctx) { ctx_ = std::move(ctx); }

desktopprocess::Reply TrayRuntime::ReplyThen(std::function<void(bool delivered)> after) {
  reply_afters_.Add(1);
  // Done once the after ran, or was dropped because the reply never went out.
  struct Counted {
    base::WaitGroup& group;
    ~Counted() { group.Done(); }
  };
  std::shared_ptr<Counted> counted(new Counted{reply_afters_});
  return desktopprocess::ReplyWithCompletion(
      "null", [after = std::move(after), counted](bool delivered) { after(delivered); });
}

void TrayRuntime::RunBackground(std::function<void()> fn) {
  background_.Add(1);
  std::thread([this, fn = std::move(fn)] {
    fn();
    background_.Done();
  }).detach();
}

void TrayRuntime::NativeAsync(std::function<base::Status(const base::Context&)> fn,
                              int64_t limit_ms) {
  RunBackground([this, fn = std::move(fn), limit_ms] {
    auto [c, done] = base::WithTimeout(ctx_, limit_ms);
    (void)fn(c);
  });
}

std::string TrayRuntime::DesktopMode() {
  if (settings_ == nullptr) return "normal";
  return settings_->Current().desktop.mode;
}

bool TrayRuntime::IsRetiringLocked() const { return retiring_ || ctx_.Done(); }

bool TrayRuntime::IsRetiring() {
  std::lock_guard lock(mu_);
  return IsRetiringLocked();
}

void TrayRuntime::MarkCloseAllViews() {
  std::lock_guard lock(mu_);
  close_all_views_ = true;
}

bool TrayRuntime::Paused() {
  std::lock_guard lock(mu_);
  return paused_;
}

void TrayRuntime::SetShortcutStatus(ShortcutStatus s) {
  std::lock_guard lock(mu_);
  state_.shortcut = std::move(s);
}

void TrayRuntime::SetLogin(const LoginResult& r) {
  std::lock_guard lock(mu_);
  state_.login_enabled = r.enabled;
  state_.login_error = r.message;
}

UpdateStatus TrayRuntime::CurrentUpdater() {
  std::lock_guard lock(mu_);
  return state_.updates;
}

bool TrayRuntime::OwnsService() {
  std::lock_guard lock(runtime_mu_);
  return service_ != nullptr;
}

RoleStatus TrayRuntime::Status() {
  RoleStatus out;
  {
    std::lock_guard lock(mu_);
    out = state_;
    out.paused = paused_;
  }
  if (base::Result<bool> required = deps_.setup.required(deps_.dir)) {
    out.setup_required = *required;
  }
  auto [ctx, cancel] = base::WithTimeout(ctx_, kInspectMs);
  if (base::Result<api::Instance> inst = deps_.service.inspect(ctx)) {
    if (inst->directory == deps_.dir) out.service_pid = inst->pid;
  }
  return out;
}

bool TrayRuntime::IsReadyFast() {
  std::lock_guard runtime(runtime_mu_);
  std::lock_guard lock(mu_);
  if (IsRetiringLocked()) return false;
  return state_.ready && !paused_ && adapter_cancel_.has_value();
}

base::Status TrayRuntime::StartMeasured(const base::Context& ctx, const std::string& mode,
                                        WhileInUse in_use) {
  startuptrace::EndFunc end = observability::StartupPhase(ctx, "runtime_start");
  base::Status st = [&]() -> base::Status {
    startuptrace::EndFunc ready = observability::StartupPhase(ctx, "native_ready");
    base::Status waited = native_ready_.Wait(ctx);
    EndPhase(ready, waited);
    ZUVI_RETURN_IF_ERROR(waited);

    startuptrace::EndFunc transition = observability::StartupPhase(ctx, "runtime_transition");
    std::unique_lock runtime(runtime_mu_);
    base::Status entered = ctx.Err();
    EndPhase(transition, entered);
    ZUVI_RETURN_IF_ERROR(entered);

    if (IsRetiring()) return base::Err(desktopprocess::kErrUnavailable);
    ZUVI_ASSIGN_OR_RETURN(bool setup_required, deps_.setup.required(deps_.dir));
    if (setup_required && mode.empty()) return base::Err(kErrSetupRequired);
    if (mode.empty() && Paused()) return base::Err(kErrPaused);
    wanted_ = true;
    if (adapter_cancel_) {
      RunBackground([this] { PrewarmPanel(); });
      return {};
    }
    if (!mode.empty() && setup_required) {
      ZUVI_RETURN_IF_ERROR(deps_.setup.complete(ctx, deps_.dir, mode == "skip-migration"));
    }
    // A timed start learns whether the service was running already or had to be started.
    std::shared_ptr<desktopstartup::Attempt> timed = startup_tracker_.Current();
    if (timed) timed->journal().Phase("service");
    auto service_ready = [timed](bool reused) {
      if (timed) timed->ServiceReady(reused);
    };
    base::Result<std::unique_ptr<OwnedService>> acquired =
        deps_.service.acquire(ctx, deps_.setup.admission, service_ready, in_use);
    if (!acquired) {
      Log("helper: the service did not start: " + acquired.error().message());
      return base::Err(std::move(acquired).error());
    }
    std::unique_ptr<OwnedService> proc = std::move(*acquired);

    startuptrace::EndFunc clip = observability::StartupPhase(ctx, "clipboard_enable");
    base::Status enabled = deps_.service.enable_clipboard(ctx);
    const bool unsupported = !enabled && api::ReasonOf(enabled) == "clipboard_unsupported";
    EndPhase(clip, unsupported ? base::Status() : enabled);
    if (!enabled && !unsupported) {
      Log("helper: the service's clipboard bridge did not start: " + enabled.error().message());
      if (proc) (void)proc->Stop();
      return enabled;
    }

    auto [runtime_ctx, runtime_cancel] = base::WithCancel(ctx_);
    service_ = std::move(proc);
    adapter_cancel_ = runtime_cancel;
    {
      std::lock_guard lock(mu_);
      state_.ready = true;
      state_.clipboard_unavailable = unsupported;
      state_.setup_required = false;
      paused_ = false;
    }
    if (check_updates && register_updates) {
      RunBackground([this, c = runtime_ctx] { register_updates(c); });
    }
    RunBackground([this] {
      if (shortcut) SetShortcutStatus(shortcut(false));
      PrewarmPanel();
    });
    return {};
  }();
  EndPhase(end, st);
  return st;
}

void TrayRuntime::BeginAsyncStartup(const std::string& mode) {
  if (IsReadyFast()) return;
  std::shared_ptr<StartAttempt> attempt;
  {
    std::lock_guard lock(bg_start_mu_);
    if (bg_start_) return;
    attempt = std::make_shared<StartAttempt>();
    bg_start_ = attempt;
  }
  RunBackground([this, attempt, mode] {
    attempt->err = StartMeasured(ctx_, mode);
    if (attempt->err) {
      std::lock_guard lock(bg_start_mu_);
      if (bg_start_ == attempt) bg_start_.reset();
    }
    attempt->done.Set();
  });
}

std::pair<bool, base::Status> TrayRuntime::AwaitAsyncStartup(const base::Context& ctx) {
  std::shared_ptr<StartAttempt> attempt;
  {
    std::lock_guard lock(bg_start_mu_);
    attempt = bg_start_;
  }
  if (!attempt) return {false, {}};
  if (base::Status waited = attempt->done.Wait(ctx); !waited) return {true, waited};
  std::lock_guard lock(bg_start_mu_);
  if (bg_start_ == attempt) bg_start_.reset();
  return {true, attempt->err};
}

void TrayRuntime::ClearAsyncStartup() {
  std::lock_guard lock(bg_start_mu_);
  bg_start_.reset();
}

bool TrayRuntime::PauseAdmission() {
  std::lock_guard runtime(runtime_mu_);
  ClearAsyncStartup();
  std::lock_guard lock(mu_);
  return std::exchange(paused_, true);
}

base::Status TrayRuntime::StopRuntime(bool require_owned, const StopFunc& stop) {
  std::lock_guard runtime(runtime_mu_);
  if (require_owned && !service_) {
    auto [ctx, cancel] = base::WithTimeout(ctx_, kInspectMs);
    if (deps_.service.inspect(ctx)) return base::Err(kErrIndependentService);
  }
  wanted_ = false;
  if (adapter_cancel_) {
    (*adapter_cancel_)();
    adapter_cancel_.reset();
  }
  base::Status st;
  if (service_) {
    st = stop(*service_);
    service_.reset();
  }
  std::lock_guard lock(mu_);
  state_.ready = false;
  return st;
}

base::Status TrayRuntime::Restart(bool runtime, const std::string& action) {
  std::unique_lock opening(opening_, std::try_to_lock);
  if (!opening.owns_lock()) return base::Err(kErrOperationInProgress);
  {
    std::lock_guard lock(mu_);
    if (IsRetiringLocked()) return base::Err(desktopprocess::kErrUnavailable);
    if (paused_) return base::Err(kErrPausedForMigration);
  }
  {
    auto [ctx, cancel] = base::WithTimeout(ctx_, kRestartCloseMs);
    if (runtime) ZUVI_RETURN_IF_ERROR(CloseViews(ctx, {"quick-panel", "cue", "stack"}));
    ZUVI_RETURN_IF_ERROR(CloseViews(ctx, {"gui"}));
  }
  if (IsRetiring()) return base::Err(desktopprocess::kErrUnavailable);
  base::Status started;
  auto [ctx, cancel] = base::WithTimeout(ctx_, kRestartStartMs);
  if (runtime) {
    if (settings_ != nullptr) (void)settings_->Reload();
    (void)StopRuntime(false, [](OwnedService& s) { return s.Stop(); });
    if (IsRetiring()) return base::Err(desktopprocess::kErrUnavailable);
    started = StartMeasured(ctx, "");
  }
  base::Status opened = OpenGUILockedForStartup(ctx, action);
  if (!started) return started;
  return opened;
}

void TrayRuntime::Supervise() {
  // Starts that failed in a row: a service that cannot start is not started again and again.
  int failures = 0;
  int64_t pause_ms = deps_.supervise_ms;
  while (ctx_.SleepFor(pause_ms)) {
    bool wanted = false;
    bool started = false;
    bool owned = false;
    bool gone = false;
    {
      std::lock_guard runtime(runtime_mu_);
      wanted = wanted_;
      started = adapter_cancel_.has_value();
      owned = service_ != nullptr;
      if (owned) gone = service_->Exited();
    }
    if (!wanted) continue;
    if (started && !owned) {
      auto [ctx, cancel] = base::WithTimeout(ctx_, kInspectMs);
      gone = !deps_.service.inspect(ctx);
    }
    if (started && !gone) continue;
    if (gone) (void)StopRuntime(false, [](OwnedService& s) { return s.Stop(); });
    base::Status st;
    {
      auto [ctx, cancel] = base::WithTimeout(ctx_, kSuperviseStartMs);
      // A profile held by another process fails this start at once: the pauses below space the
      // starts while it is held, as for any other failure.
      st = StartMeasured(ctx, "", WhileInUse::kGiveUp);
    }
    // A failed start was logged with its cause by StartMeasured.
    failures = st ? 0 : failures + 1;
    pause_ms = servicelaunch::Backoff(deps_.supervise_ms, failures, deps_.supervise_cap_ms);
    if (failures > 0) {
      Log("helper: the service is started again in " + std::to_string(pause_ms) + " ms");
    }
  }
}

void TrayRuntime::Close() {
  bool close_all = false;
  {
    std::lock_guard lock(mu_);
    close_all = close_all_views_;
  }
  if (close_all || OwnsService()) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCloseViewsMs);
    (void)CloseViews(ctx, {"gui", "quick-panel", "cue", "stack"});
  }
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kStopOnExitMs);
  (void)StopRuntime(false, [&ctx](OwnedService& s) { return s.StopOnExit(ctx); });
}

}  // namespace zuvi::helper
