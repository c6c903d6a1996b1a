#include "app/desktop/internal/guisession/session.h"

#include <utility>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/guisession/activation.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/vadorir/toast.h"
#include "base/json.h"
#include "internal/observability/startup.h"

namespace zuvi::guisession {

struct Session::Toasts {
  vadorir::ToastStore store;
};

Session::Session(base::Clock& clock, base::Context ctx, SessionHost host)
    : clock_(clock),
      ctx_(std::move(ctx)),
      host_(std::move(host)),
      toasts_(std::make_unique<Toasts>()) {}

Session::~Session() { Close(); }

std::string Session::language() const {
  return host_.language ? host_.language() : std::string("zh-CN");
}

void Session::Track(std::function<void()> fn) {
  workers_.Add(1);
  host_.spawn([this, fn = std::move(fn)] {
    fn();
    workers_.Done();
  });
}

std::string Session::Payload(std::string_view mode) const {
  std::string out;
  if (host_.startup_token.empty()) {
    base::json::AppendString(out, mode);
    return out;
  }
  out = R"({"mode":)";
  base::json::AppendString(out, mode);
  out += R"(,"token":)";
  base::json::AppendString(out, host_.startup_token);
  out += R"(,"kind":)";
  base::json::AppendString(out, host_.startup_kind ? host_.startup_kind() : "normal");
  out += "}";
  return out;
}

void Session::StartRuntime(std::string_view mode) {
  if (starting_ || main_) return;
  starting_ = true;
  message_.clear();
  cause_.clear();
  phase_ = "tray_request";
  slow_ = false;
  started_at_ = clock_.Now();
  shown_at_ = 0;
  toasts_->store.Dismiss("startup-error");
  const std::string payload = Payload(mode);
  const int64_t began = started_at_;
  startuptrace::EndFunc request = observability::StartupPhase(ctx_, "tray_request");
  // The slow notice: the wait is recorded on the timer's thread, the state changes on the UI
  // thread.
  slow_timer_ = clock_.AfterFunc(kSlowStartMs, [this, began] {
    observability::StartupWaiting(ctx_, "tray_request", (clock_.Now() - began) * 1'000'000);
    host_.run_on_ui([this] {
      if (starting_ && !main_ && !closing_ && !ctx_.Done()) {
        slow_ = true;
        if (host_.redraw) host_.redraw();
      }
    });
  });
  Track([this, payload, timer = slow_timer_, request, mode = std::string(mode)] {
    base::Status st = host_.call_helper(ctx_, "start-runtime", payload);
    timer->Stop();
    request(st ? nullptr : &st.error());
    startuptrace::EndFunc prepare = observability::StartupPhase(ctx_, "gui_prepare");
    host_.run_on_ui([this, st, prepare, mode] { Completed(st, prepare, mode); });
  });
}

void Session::Completed(base::Status result, const startuptrace::EndFunc& prepare,
                        std::string_view mode) {
  if (slow_timer_) slow_timer_->Stop();
  starting_ = false;
  slow_ = false;
  if (closing_ || ctx_.Done()) {
    const base::Error canceled(base::kCanceled);
    prepare(&canceled);
    if (host_.quit) host_.quit();
    return;
  }
  if (!result) {
    prepare(&result.error());
    // The helper refuses to finish setup while a migration is pending: the wizard comes back
    // with the migration to do, and nothing is reported as failed.
    if (mode == "finish-setup" && ReturnToPendingMigration()) return;
    if (host_.start_failed) host_.start_failed(result.error());
    if (setup_) {
      // The wizard stays and says so; the user may enter again.
      setup_->EnterFailed(kStartFailedText);
      if (host_.redraw) host_.redraw();
      return;
    }
    StartFailed(result.error().message());
    return;
  }
  const bool from_setup = setup_ != nullptr;
  setup_.reset();
  phase_ = "gui_profile";
  auto [runtime, cancel] = base::WithCancel(ctx_);
  cancel_runtime_ = cancel;
  main_ = host_.build_main ? host_.build_main(runtime) : nullptr;
  if (!main_) {
    (*cancel_runtime_)();
    cancel_runtime_.reset();
    const base::Error unbuilt("the main window could not be built");
    prepare(&unbuilt);
    if (host_.start_failed) host_.start_failed(unbuilt);
    StartFailed(unbuilt.message());
    return;
  }
  prepare(nullptr);
  phase_ = "history";
  if (!pending_action_.empty()) {
    if (KnownRoute(pending_action_)) main_->Open(pending_action_);
    pending_action_.clear();
  }
  if (from_setup && host_.left_setup) host_.left_setup();
  if (host_.redraw) host_.redraw();
}

bool Session::ReturnToPendingMigration() {
  if (!host_.reopen_setup_if_migration_pending) return false;
  std::unique_ptr<SetupScreen> wizard = host_.reopen_setup_if_migration_pending();
  if (!wizard) return false;
  const bool entered = setup_ == nullptr;
  setup_ = std::move(wizard);
  if (entered && host_.entered_setup) host_.entered_setup();
  if (host_.redraw) host_.redraw();
  return true;
}

void Session::StartFailed(std::string cause) {
  message_ = std::string(kStartFailedText);
  cause_ = std::move(cause);
  toasts_->store.Error(
      i18n::Translate(language(), kStartFailedText),
      vadorir::ToastOptions{.ID = "startup-error", .Description = cause_, .DurationMs = -1});
  if (host_.redraw) host_.redraw();
}

void Session::Migrate() {
  if (starting_ || !main_) return;
  starting_ = true;
  Track([this] {
    base::Status st = host_.call_helper(ctx_, "pause-runtime", std::nullopt);
    host_.run_on_ui([this, &st] { Paused(st); });
  });
}

void Session::Paused(const base::Status& result) {
  starting_ = false;
  if (closing_) {
    if (host_.quit) host_.quit();
    return;
  }
  if (!main_) return;  // closed meanwhile
  // Both texts are shown as they stand, untranslated.
  if (!result) {
    main_->ShowToast("error", kPauseFailedText, "", "");
    if (host_.redraw) host_.redraw();
    return;
  }
  base::Result<std::unique_ptr<SetupScreen>> setup =
      host_.reopen_setup_for_migration
          ? host_.reopen_setup_for_migration()
          : base::Result<std::unique_ptr<SetupScreen>>(base::Err(base::kErrUnsupported));
  if (!setup || !*setup) {
    main_->ShowToast("error", kSetupReopenFailedText, "", "");
    if (host_.redraw) host_.redraw();
    return;
  }
  main_->Close();
  main_.reset();
  if (cancel_runtime_) {
    (*cancel_runtime_)();  // the host follower stops with it
    cancel_runtime_.reset();
  }
  phase_ = "tray_request";
  shown_at_ = 0;
  setup_ = std::move(*setup);
  if (host_.entered_setup) host_.entered_setup();
  if (host_.redraw) host_.redraw();
}

bool Session::RequestQuit() {
  if (!starting_) return true;
  closing_ = true;
  return false;
}

void Session::Close() {
  (void)workers_.Wait(base::Context::Background());
  setup_.reset();
  if (main_) {
    main_->Close();
    main_.reset();
  }
  if (cancel_runtime_) {
    (*cancel_runtime_)();
    cancel_runtime_.reset();
  }
}

bool Session::Activate(std::string_view action) {
  pending_action_ = std::string(action);
  if (main_) {
    if (KnownRoute(pending_action_)) main_->Open(pending_action_);
    pending_action_.clear();
  }
  return main_ && main_->Loaded();
}

void Session::Restart(bool full, std::function<void(base::Status)> done) {
  if (starting_ || !main_) {
    if (done) done(base::Err("desktop session is not ready to restart"));
    return;
  }
  Track([this, full, done = std::move(done)] {
    auto [ctx, cancel] = base::WithTimeout(ctx_, kRestartMs);
    base::Status st = host_.call_helper(ctx, full ? "restart" : "restart-gui", std::nullopt);
    if (done && !ctx_.Done()) done(st);
  });
}

void Session::DismissRemoteAnnouncement(std::string id) {
  if (!host_.record_dismissal) return;
  Track([this, id = std::move(id)] { (void)host_.record_dismissal(id); });
}

void Session::ConfirmLightweightClose(bool dont_ask_again,
                                      const std::function<void()>& close_window) {
  if (dont_ask_again && host_.record_lightweight_close_dismissal) {
    Track([this] { (void)host_.record_lightweight_close_dismissal(); });
  }
  if (close_window) close_window();
}

void Session::StopServiceAndQuit(std::function<void(base::Status)> done) {
  Track([this, done = std::move(done)] {
    auto [ctx, cancel] = base::WithTimeout(ctx_, kStopServiceMs);
    base::Status st;
    base::Result<std::string> id = host_.service_instance(ctx);
    if (!id) {
      st = base::Err(id.error());
    } else if (!id->empty()) {
      st = host_.stop_service(ctx, *id);
    }
    if (!st) {
      if (done && !ctx_.Done()) done(st);
      return;
    }
    host_.run_on_ui([this] {
      if (host_.quit) host_.quit();
    });
  });
}

void Session::ExportStartupDiagnostics(const std::string& lang) {
  if (exporting_ || !host_.export_diagnostics) return;
  exporting_ = true;
  export_pulse_at_ = clock_.Now();
  if (host_.redraw) host_.redraw();
  // Not tracked: the user may take long in the dialog, and leaving does not wait for it.
  host_.spawn([this, lang] {
    auto [ctx, cancel] = base::WithTimeout(ctx_, kExportDiagnosticsMs);
    base::Result<std::string> saved = host_.export_diagnostics(ctx, lang);
    cancel();
    host_.run_on_ui([this, &saved] { ExportFinished(saved); });
  });
}

void Session::ExportFinished(const base::Result<std::string>& saved) {
  if (ctx_.Done() || closing_) return;
  exporting_ = false;
  std::string_view status = "information";
  std::string_view text = "已取消导出。";
  std::string path;
  if (!saved) {
    status = "error";
    text = "诊断操作失败，请重试。";
  } else if (!saved->empty()) {
    status = "success";
    text = "日志已导出";
    path = *saved;
  }
  const std::string title(i18n::Translate(language(), text));
  constexpr std::string_view kId = "diagnostics-feedback";
  if (main_) {
    main_->ShowToast(status, title, path, kId);
  } else {
    vadorir::ToastOptions o{.ID = std::string(kId), .Description = path};
    o.Status = std::string(status);
    toasts_->store.Show(title, std::move(o));
  }
  if (host_.redraw) host_.redraw();
}

void Session::ShowSetup(std::unique_ptr<SetupScreen> setup) {
  if (main_) return;
  setup_ = std::move(setup);
  if (host_.redraw) host_.redraw();
}

void Session::View(gui::Ui& ui) {
  if (ui.Shortcut(gui::KeyChord{gui::KeyCode::kQ, gui::kModCtrl}) && host_.quit) host_.quit();
  if (setup_) {
    setup_->View(ui);
    return;
  }
  const int64_t now = ui.FrameTime();
  if (shown_at_ == 0 && message_.empty()) shown_at_ = now;
  if (main_ && message_.empty()) {
    const int64_t remaining = preparingscreen::RemainingMs(shown_at_, now);
    if (remaining == 0) {
      main_->View(ui);
      return;
    }
    main_->Poll();
    ui.RequestFrameAfter(remaining);
  }
  // What is typed while the window prepares is the main window's, once it shows (the failure
  // form takes its own keys).
  if (message_.empty()) ui.HoldKeys();
  const std::string lang = language();
  const desktopkit::Kit kit = desktopkit::For(host_.dark);
  kit.Apply(ui);
  preparingscreen::Props props{
      .Lang = lang,
      .Phase = phase_,
      .Ready = main_ != nullptr,
      .Slow = slow_,
      .ErrorMessage = message_,
      .ErrorCause = cause_,
      .Starting = starting_,
      .Exporting = exporting_,
      .StartedAt = started_at_,
      .ShownAt = shown_at_,
      .ExportPulseAt = export_pulse_at_,
      .OnRetry = [this] { Start(); },
      .OnExport = [this, lang] { ExportStartupDiagnostics(lang); },
  };
  ui.Box("session-root").Grow(1).Children([&] {
    preparingscreen::Render(ui, host_.dark, &preparing_, props);
  });
  vadorir::Toaster(
      kit.Base(), ui, &toasts_->store,
      vadorir::ToasterProps{.Position = "top-center",
                            .Label = std::string(i18n::Translate(lang, "通知")),
                            .CloseLabel = std::string(i18n::Translate(lang, "关闭提示"))});
}

}  // namespace zuvi::guisession
