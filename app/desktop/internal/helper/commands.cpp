// The helper's command table: every command the other processes send it over the role pipe.
#include "app/desktop/internal/helper/runtime.h"
#include "internal/observability/startup.h"

namespace zuvi::helper {

namespace {

constexpr int64_t kUpdateOwnerMs = 30'000;
constexpr int64_t kPrepareUpdateMs = 8'000;

struct StartupRequest {
  int64_t elapsed_ns = 0;
};

struct RuntimeStartup {
  std::string mode;
  std::string token;
  std::string kind;
};

desktopprocess::Reply Json(std::string text) { return desktopprocess::Reply{std::move(text), {}}; }

base::Result<desktopprocess::Reply> Null(const base::Status& st) {
  if (!st) return base::Err(st.error());
  return Json("null");
}

// A JSON string payload; anything else reads as empty.
std::string StringPayload(const std::string& payload) {
  base::Result<std::string> s = base::json::Unmarshal<std::string>(payload);
  return s ? *s : std::string();
}

bool ValidMode(const std::string& mode) {
  return mode.empty() || mode == "finish-setup" || mode == "skip-migration";
}

}  // namespace

}  // namespace zuvi::helper

template <>
struct zuvi::base::json::Fields<zuvi::helper::StartupRequest> {
  using T = zuvi::helper::StartupRequest;
  static constexpr auto kList = FieldList{Field("elapsed_ns", &T::elapsed_ns)};
};

template <>
struct zuvi::base::json::Fields<zuvi::helper::RuntimeStartup> {
  using T = zuvi::helper::RuntimeStartup;
  static constexpr auto kList =
      FieldList{Field("mode", &T::mode), Field("token", &T::token), Field("kind", &T::kind)};
};

namespace zuvi::helper {

base::Status TrayRuntime::Startup(const base::Context& ctx, const std::string& payload,
                                  bool background) {
  std::shared_ptr<desktopstartup::Attempt> attempt;
  if (!background && settings_ != nullptr) {
    if (base::Result<StartupRequest> req = base::json::Unmarshal<StartupRequest>(payload)) {
      attempt = startup_tracker_.Begin(req->elapsed_ns, settings_->Current());
    }
  }
  base::Status st = [&]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(bool setup_required, deps_.setup.required(deps_.dir));
    if (setup_required) return OpenGUIForStartup(ctx, "", attempt);
    if (background) return StartMeasured(ctx, "");
    BeginAsyncStartup("");
    return OpenGUIForStartup(ctx, "", attempt);
  }();
  if (!st && attempt) {
    startup_tracker_.End(attempt, [&](observability::StartupAttempt& j) { j.Finish(&st.error()); });
  }
  return st;
}

base::Status TrayRuntime::StartRuntimeCommand(const base::Context& ctx,
                                              const std::string& payload) {
  RuntimeStartup req;
  if (!payload.empty() && payload != "null") {
    base::Result<RuntimeStartup> rec = base::json::Unmarshal<RuntimeStartup>(payload);
    if (rec) {
      req = *rec;
    } else {
      ZUVI_ASSIGN_OR_RETURN(req.mode, base::json::Unmarshal<std::string>(payload));
    }
  }
  if (std::shared_ptr<desktopstartup::Attempt> timed = startup_tracker_.Current(req.token)) {
    if (req.kind == "migration" && !req.mode.empty()) timed->journal().Kind("migration");
    if (IsReadyFast() && !timed->service_seen()) {
      timed->journal().Phase("service");
      timed->ServiceReady(true);
    }
  }
  if (req.mode.empty() && !IsRetiring()) {
    auto [existed, err] = AwaitAsyncStartup(ctx);
    if (existed) {
      if (err && IsReadyFast()) RunBackground([this] { PrewarmPanel(); });
      return err;
    }
  }
  if (IsReadyFast()) {
    RunBackground([this] { PrewarmPanel(); });
    return {};
  }
  std::lock_guard opening(opening_);
  if (!ValidMode(req.mode)) return base::Err(kErrInvalidStartupMode);
  if (req.mode.empty() && !IsRetiring() && deps_.setup.admission(deps_.dir)) {
    std::lock_guard lock(mu_);
    paused_ = false;
  }
  return StartMeasured(ctx, req.mode);
}

base::Status TrayRuntime::PauseRuntime(const base::Context& ctx) {
  std::lock_guard opening(opening_);
  (void)PauseAdmission();
  if (shortcut) SetShortcutStatus(shortcut(false));
  base::Status st = CloseViews(ctx, {"quick-panel", "cue", "stack"});
  if (st) st = StopRuntime(true, [](OwnedService& s) { return s.Stop(); });
  if (st) st = deps_.setup.begin_migration(ctx, deps_.dir);
  if (st) return {};
  {
    std::lock_guard lock(mu_);
    paused_ = false;
  }
  if (shortcut) SetShortcutStatus(shortcut(false));
  (void)StartMeasured(ctx, "");
  return st;
}

base::Result<desktopprocess::Reply> TrayRuntime::GUIClosed(const base::Context& ctx) {
  std::lock_guard opening(opening_);
  if (settings_ != nullptr) (void)settings_->Reload();
  if (DesktopMode() != "lightweight") {
    if (gui_closed_in_background) gui_closed_in_background();
    return Json("null");
  }
  base::Result<desktopprocess::Info> gui = deps_.roles.probe(ctx, "gui");
  if (gui) return Json("null");
  if (!gui.error().Is(desktopprocess::kErrUnavailable)) return base::Err(gui.error());
  {
    std::lock_guard runtime(runtime_mu_);
    if (service_) {
      ZUVI_RETURN_IF_ERROR(service_->Detach(ctx));
      service_.reset();
    }
  }
  {
    std::lock_guard lock(mu_);
    retiring_ = true;
    close_all_views_ = true;
  }
  return ReplyThen([this](bool delivered) {
    if (!delivered) return;
    cancel_();
    if (quit) quit();
  });
}

base::Result<desktopprocess::Reply> TrayRuntime::Quit() {
  {
    std::lock_guard opening(opening_);
    std::lock_guard lock(mu_);
    retiring_ = true;
    close_all_views_ = true;
  }
  return ReplyThen([this](bool delivered) {
    if (!delivered) return;
    {
      auto [ctx, cancel] = base::WithTimeout(ctx_, kUpdateCloseMs);
      (void)CloseViews(ctx, {"update"});
    }
    cancel_();
    if (quit) quit();
  });
}

base::Result<desktopprocess::Reply> TrayRuntime::Handle(const base::Context& ctx,
                                                        const std::string& command,
                                                        const std::string& payload) {
  if (command == "status") {
    ZUVI_ASSIGN_OR_RETURN(std::string json, base::json::Marshal(Status()));
    return Json(std::move(json));
  }
  if (command == "startup") return Null(Startup(ctx, payload, false));
  if (command == "background") return Null(Startup(ctx, payload, true));
  if (command == "start-runtime") {
    startuptrace::EndFunc end = observability::StartupPhase(ctx, "start_runtime_request");
    base::Status st = StartRuntimeCommand(ctx, payload);
    end(st ? nullptr : &st.error());
    return Null(st);
  }
  if (command == "pause-runtime") return Null(PauseRuntime(ctx));
  if (command == "open-gui") return Null(OpenGUIAction(ctx, StringPayload(payload)));
  if (command == "gui-closed") return GUIClosed(ctx);
  if (command == "restart") return Null(Restart(true, StringPayload(payload)));
  if (command == "restart-gui") return Null(Restart(false, StringPayload(payload)));
  if (command == "update-owner") {
    std::string out;
    base::json::AppendString(out, CurrentUpdater().owner);
    return Json(std::move(out));
  }
  if (command == "startup-update") {
    startup_tracker_.Update(payload);
    return Json("null");
  }
  if (command == "quit") return Quit();

  const bool waits = command == "open-quick-panel" || command == "retry-login" ||
                     command == "retry-shortcut" || command == "resolve-update-owner" ||
                     command == "check-updates" || command == "set-update-prefs" ||
                     command == "prepare-update" || command == "test-notification";
  if (!waits) return base::Err(kErrUnknownCommand);
  ZUVI_RETURN_IF_ERROR(native_ready_.Wait(ctx));

  if (command == "open-quick-panel") {
    return Null(OpenPanelActionTrigger(ctx, "open", "main_window"));
  }
  if (command == "retry-login") {
    if (login) SetLogin(login(true));
    return Json("null");
  }
  if (command == "retry-shortcut") {
    if (shortcut) SetShortcutStatus(shortcut(true));
    return Json("null");
  }
  if (command == "resolve-update-owner" || command == "check-updates") {
    UpdateStatus status = CurrentUpdater();
    const auto& run =
        command == "resolve-update-owner" && resolve_updates ? resolve_updates : check_updates;
    if (run) {
      auto [c, cancel] = base::WithTimeout(ctx, kUpdateOwnerMs);
      ZUVI_ASSIGN_OR_RETURN(status, run(c));
    }
    ZUVI_ASSIGN_OR_RETURN(std::string json, base::json::Marshal(status));
    return Json(std::move(json));
  }
  if (command == "set-update-prefs") {
    ZUVI_ASSIGN_OR_RETURN(UpdatePrefsRequest req, base::json::Unmarshal<UpdatePrefsRequest>(
                                                      payload.empty() ? "{}" : payload));
    UpdateStatus status = CurrentUpdater();
    if (update_prefs) {
      UpdateStatus next = update_prefs(req);
      std::lock_guard lock(mu_);
      if (next.owner == state_.updates.owner) state_.updates = next;
      status = next;
    }
    ZUVI_ASSIGN_OR_RETURN(std::string json, base::json::Marshal(status));
    return Json(std::move(json));
  }
  if (command == "prepare-update") {
    if (!CurrentUpdater().supported) return base::Err(kErrUnsupportedOperation);
    {
      auto [c, cancel] = base::WithTimeout(ctx, kPrepareUpdateMs);
      ZUVI_RETURN_IF_ERROR(PrepareUpdate(c));
    }
    return ReplyThen([this](bool delivered) {
      if (!delivered) {
        RecoverUpdatePreparation();
        return;
      }
      cancel_();
      if (quit) quit();
    });
  }
  // test-notification
  if (!test_notification) return base::Err(kErrUnsupportedOperation);
  return Null(test_notification(ctx));
}

}  // namespace zuvi::helper
