#include "internal/observability/startup.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>

#include "base/fs.h"
#include "internal/observability/controller.h"
#include "internal/observability/line.h"
#include "internal/observability/one_of.h"
#include "platform/child_exit.h"

namespace zuvi::observability {

namespace {

bool StartupPhaseName(std::string_view p) {
  return In(p, {"host_open",
                "panel_open",
                "store_open",
                "cache_open",
                "http_ready",
                "gui_prepare",
                "gui_profile",
                "native_ready",
                "plugins_load",
                "tray_request",
                "engine_start",
                "history_open",
                "daemon_config",
                "identity_open",
                "panel_request",
                "runtime_start",
                "socket_listen",
                "service_ready",
                "service_spawn",
                "win_v_received",
                "win_v_register",
                "transition_lock",
                "tray_role_start",
                "cli_login_check",
                "startup_cleanup",
                "clipboard_enable",
                "existing_service",
                "win_v_dispatched",
                "profile_admission",
                "runtime_transition",
                "service_retirement",
                "win_v_refresh_retry",
                "host_plugins_discover",
                "start_runtime_request",
                "win_v_refresh_startup"});
}

// The level of a status, or nullptr when the status is not one of the list.
const char* StatusLevel(std::string_view s) {
  if (In(s, {"started", "succeeded", "cancelled", "reused"})) return "INFO";
  if (In(s, {"failed", "waiting", "rejected", "retrying"})) return "WARN";
  return nullptr;
}

bool StartupCode(std::string_view c) {
  return In(c, {"", "timeout", "retiring", "cancelled", "not_found", "no_service", "standalone",
                "unavailable", "unknown_mode", "cli_temporary", "desktop_owned", "process_exited",
                "directory_in_use", "profile_mismatch", "identity_mismatch", "permission_denied",
                "plugin_unavailable", "plugin_platform_mismatch"});
}

std::atomic<EngineCodeReader> engine_reader{nullptr};

struct StartupLog {
  std::string role;
  std::shared_ptr<Controller> c;
  base::Clock* clock;

  void Record(std::string_view phase, std::string_view status, std::string_view code,
              int64_t duration_nanos) const {
    const char* level = StatusLevel(status);
    if (!StartupPhaseName(phase) || level == nullptr || !StartupCode(code)) return;
    LineBuilder b(false);
    b.String("time", FormatLogTime(c->NowNanos()));
    b.String("level", level);
    b.String("msg", "desktop.startup");
    b.String("role", role);
    b.String("phase", phase);
    b.String("result", status);
    if (!code.empty()) b.String("code", code);
    b.Int("duration_ms", duration_nanos / 1'000'000);
    c->OfferLocal(b.Finish());
  }
};

const base::ContextKey<StartupLog> kStartupLogKey{"observability.startup_log"};

bool ChainHas(const base::Error& err, const std::function<bool(const base::Error&)>& pred) {
  if (pred(err)) return true;
  if (err.cause() != nullptr && ChainHas(*err.cause(), pred)) return true;
  for (const base::Error& j : err.joined()) {
    if (ChainHas(j, pred)) return true;
  }
  return false;
}

}  // namespace

void SetEngineCodeReader(EngineCodeReader reader) { engine_reader.store(reader); }

std::string EngineCodeOf(const base::Error& err) {
  EngineCodeReader reader = engine_reader.load();
  return reader == nullptr ? std::string() : reader(err);
}

StartupOutcome StartupOutcomeOf(const base::Error* err) {
  if (err == nullptr) return {"succeeded", ""};
  if (const StartupCoder* coder = err->As<StartupCoder>()) {
    std::string_view code = coder->StartupErrorCode();
    if (code == "plugin_unavailable" || code == "plugin_platform_mismatch") {
      return {"failed", std::string(code)};
    }
    return {"failed", "unavailable"};
  }
  if (err->Is(base::kDeadlineExceeded)) return {"failed", "timeout"};
  if (ChainHas(*err, [](const base::Error& e) {
        const auto* d = e.As<base::ErrnoDetail>();
        return d != nullptr && d->value() == ETIMEDOUT;
      })) {
    return {"failed", "timeout"};
  }
  if (err->Is(base::kCanceled)) return {"cancelled", "cancelled"};
  if (err->Is(base::kErrPermission)) return {"failed", "permission_denied"};
  if (err->Is(base::kErrNotExist)) return {"failed", "not_found"};
  std::string engine = EngineCodeOf(*err);
  const platform::ChildExitDetail* exit = err->As<platform::ChildExitDetail>();
  if (engine == "in_use") return {"failed", "directory_in_use"};
  if (exit != nullptr && exit->code() == 75) return {"failed", "directory_in_use"};
  if (engine == "identity_mismatch") return {"failed", "identity_mismatch"};
  if (exit != nullptr) return {"failed", "process_exited"};
  return {"failed", "unavailable"};
}

std::pair<base::Context, std::function<void()>> WithStartupLog(const base::Context& ctx,
                                                               const std::string& profile_dir,
                                                               std::string_view role,
                                                               base::Clock& clock) {
  auto nothing = [] {};
  if (!In(role, {"gui", "tray", "vazez", "quick_panel"})) return {ctx, nothing};
  if (const StartupLog* existing = ctx.Value(kStartupLogKey); existing && existing->role == role) {
    return {ctx, nothing};
  }
  Options o;
  o.dir = profile_dir;
  std::shared_ptr<Controller> c = Controller::NewLocal(std::move(o));
  base::Context with_log =
      base::WithValue(ctx, kStartupLogKey, StartupLog{std::string(role), c, &clock});
  with_log = startuptrace::WithPhaseFunc(with_log, StartupPhase);
  return {with_log, [c] { c->Close(base::Context::Background()); }};
}

startuptrace::EndFunc StartupPhase(const base::Context& ctx, std::string_view phase) {
  const StartupLog* log = ctx.Value(kStartupLogKey);
  if (log == nullptr) return [](const base::Error*) {};
  int64_t started = log->clock->MonotonicNanos();
  log->Record(phase, "started", "", 0);
  return [log = *log, phase = std::string(phase), started](const base::Error* err) {
    StartupOutcome outcome = StartupOutcomeOf(err);
    log.Record(phase, outcome.result, outcome.code, log.clock->MonotonicNanos() - started);
  };
}

void StartupStatus(const base::Context& ctx, std::string_view phase, std::string_view status,
                   std::string_view code) {
  if (const StartupLog* log = ctx.Value(kStartupLogKey)) log->Record(phase, status, code, 0);
}

void StartupWaiting(const base::Context& ctx, std::string_view phase, int64_t waited_nanos) {
  if (const StartupLog* log = ctx.Value(kStartupLogKey)) {
    log->Record(phase, "waiting", "", waited_nanos);
  }
}

}  // namespace zuvi::observability
