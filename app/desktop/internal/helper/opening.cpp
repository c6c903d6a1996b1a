// Opening the main window and the quick panel.
#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop/internal/helper/runtime.h"
#include "internal/observability/startup.h"

namespace zuvi::helper {

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string JsonString(std::string_view s) {
  std::string out;
  base::json::AppendString(out, s);
  return out;
}

PanelActivation NoTarget() {
  PanelActivation a;
  a.error = "target";
  return a;
}

// Whether one of this application's roles runs the process pid. The roles are asked together:
// each answers for itself, and any one that answers with pid decides.
bool OwnRoleProcess(const base::Context& ctx, const RoleOps& roles, int64_t pid) {
  constexpr std::array<std::string_view, 3> kRoles = {"helper", "gui", "quick-panel"};
  std::array<bool, kRoles.size()> same{};
  {
    std::vector<std::jthread> asking;
    for (size_t i = 1; i < kRoles.size(); ++i) {
      asking.emplace_back([&, i] {
        base::Result<desktopprocess::Info> info = roles.probe(ctx, kRoles[i]);
        same[i] = info && info->pid == pid;
      });
    }
    base::Result<desktopprocess::Info> info = roles.probe(ctx, kRoles[0]);
    same[0] = info && info->pid == pid;
  }
  return std::ranges::any_of(same, [](bool b) { return b; });
}

}  // namespace

PanelStatusReply AskPanelStatus(const base::Context& ctx, const RoleOps& roles) {
  PanelStatusReply reply;
  reply.asked = roles.call(ctx, "quick-panel", "status", std::nullopt, &reply.json);
  return reply;
}

base::Status ActivateQuickPanel(const base::Context& ctx, const ActivationEnv& env,
                                const std::string& action, const std::string& trigger,
                                int64_t start_ns) {
  return ActivateQuickPanelWithStatus(ctx, env, AskPanelStatus(ctx, env.roles), action, trigger,
                                      start_ns);
}

base::Status ActivateQuickPanelWithStatus(const base::Context& ctx, const ActivationEnv& env,
                                          const PanelStatusReply& panel_status,
                                          const std::string& action, const std::string& trigger,
                                          int64_t start_ns) {
  const base::Status& asked = panel_status.asked;
  if (asked) {
    base::Result<RoleStatus> status = base::json::Unmarshal<RoleStatus>(panel_status.json);
    if (status && status->visible) {
      if (action == "toggle")
        return env.roles.call(ctx, "quick-panel", "close", std::nullopt, nullptr);
      if (action == "favorites") {
        return env.roles.call(ctx, "quick-panel", "favorites", std::nullopt, nullptr);
      }
      if (base::Result<desktopprocess::Info> info = env.roles.probe(ctx, "quick-panel")) {
        if (env.allow_foreground) env.allow_foreground(info->pid);
      }
      return env.roles.call(ctx, "quick-panel", "focus", std::nullopt, nullptr);
    }
  }
  const std::string warmth = asked ? "warm" : "cold";

  const int64_t capture_start = NowNs();
  PanelActivation record = env.capture ? env.capture() : NoTarget();
  if (record.target.PID != 0) {
    if (record.target.PID == env.self_pid || OwnRoleProcess(ctx, env.roles, record.target.PID)) {
      record = NoTarget();
    }
  } else if (record.target.ID != 0) {
    std::string gui_json;
    base::Status gui = env.roles.call(ctx, "gui", "status", std::nullopt, &gui_json);
    bool focused = false;
    if (gui) {
      if (base::Result<RoleStatus> s = base::json::Unmarshal<RoleStatus>(gui_json)) {
        focused = s->focused;
      }
    }
    if ((!gui && !gui.error().Is(desktopprocess::kErrUnavailable)) || focused) record = NoTarget();
  }
  record.target_capture_ns = NowNs() - capture_start;
  record.action = action;
  record.favorites = action == "favorites";
  record.trigger = trigger;
  record.warmth = warmth;

  const int64_t launch_start = NowNs();
  ZUVI_ASSIGN_OR_RETURN(desktopprocess::Info panel, env.launch(ctx));
  if (warmth == "cold") record.process_launch_ns = NowNs() - launch_start;
  if (env.allow_foreground) env.allow_foreground(panel.pid);
  record.pre_ipc_ns = NowNs() - start_ns;
  ZUVI_ASSIGN_OR_RETURN(std::string payload, base::json::Marshal(record));
  return env.roles.call(ctx, "quick-panel", "activate", payload, nullptr);
}

base::Status TrayRuntime::OpenGUIAction(const base::Context& ctx, const std::string& action,
                                        int64_t began_ns) {
  const int64_t began = began_ns != 0 ? began_ns : NowNs();
  std::shared_ptr<desktopstartup::Attempt> attempt;
  if ((action.empty() || action == "main") && settings_ != nullptr) {
    // The clock may not have moved since the request began; a start is never timed as 0.
    attempt = startup_tracker_.Begin(std::max<int64_t>(NowNs() - began, 1), settings_->Current());
  }
  std::lock_guard opening(opening_);
  base::Status st = OpenGUILockedForStartup(ctx, action, attempt);
  if (!st && attempt) {
    startup_tracker_.End(attempt, [&](observability::StartupAttempt& j) { j.Finish(&st.error()); });
  }
  return st;
}

base::Status TrayRuntime::OpenGUIForStartup(
    const base::Context& ctx, const std::string& action,
    const std::shared_ptr<desktopstartup::Attempt>& attempt) {
  std::lock_guard opening(opening_);
  return OpenGUILockedForStartup(ctx, action, attempt);
}

base::Status TrayRuntime::OpenGUILockedForStartup(
    const base::Context& ctx, const std::string& action,
    const std::shared_ptr<desktopstartup::Attempt>& attempt) {
  if (IsRetiring()) return base::Err(desktopprocess::kErrUnavailable);
  if (!attempt) {
    ZUVI_ASSIGN_OR_RETURN(desktopprocess::Launched gui, LaunchRoleWithExit(ctx, "gui", {}, {}));
    if (deps_.allow_foreground) deps_.allow_foreground(gui.info.pid);
    return deps_.roles.call(ctx, "gui", "activate", JsonString(action), nullptr);
  }
  attempt->journal().Phase("window");
  const std::vector<std::string> env = {std::string(desktopstartup::kTokenEnv) + "=" +
                                        attempt->token()};
  ZUVI_ASSIGN_OR_RETURN(desktopprocess::Launched gui, LaunchRoleWithExit(ctx, "gui", env, {}));
  if (deps_.allow_foreground) deps_.allow_foreground(gui.info.pid);
  const std::string activation =
      "{\"route\":" + JsonString(action) + ",\"token\":" + JsonString(attempt->token()) + "}";
  std::string reply;
  ZUVI_RETURN_IF_ERROR(deps_.roles.call(ctx, "gui", "activate", activation, &reply));
  bool claimed = false, ready = false;
  if (base::Result<base::json::Value> v = base::json::Parse(reply)) {
    auto flag = [&](std::string_view key) {
      const base::json::Value* f = v->Find(key);
      return f != nullptr && f->kind() == base::json::Value::Kind::kBool && f->bool_value();
    };
    claimed = flag("claimed");
    ready = flag("ready");
  }
  if (claimed && gui.exit) {
    // Only a gui role this helper has just started with the token can claim it.
    RunBackground(
        [this, attempt, exit = gui.exit] { startup_tracker_.Watch(ctx_, attempt, exit->exited); });
  } else if (ready) {
    attempt->ServiceReady(true);
    startup_tracker_.End(attempt, [](observability::StartupAttempt& j) {
      j.Kind("resume");
      j.Finish(nullptr);
    });
  } else {
    startup_tracker_.End(attempt, [](observability::StartupAttempt& j) { j.Discard(); });
  }
  return {};
}

base::Status TrayRuntime::OpenPanelActionTrigger(const base::Context& ctx,
                                                 const std::string& action,
                                                 const std::string& trigger) {
  const int64_t start = NowNs();
  startuptrace::EndFunc end = observability::StartupPhase(ctx, "panel_request");
  base::Status st = [&]() -> base::Status {
    ZUVI_RETURN_IF_ERROR(native_ready_.Wait(ctx));
    std::lock_guard opening(opening_);
    {
      std::lock_guard lock(mu_);
      if (IsRetiringLocked()) return base::Err(desktopprocess::kErrUnavailable);
      if (paused_) return base::Err(kErrPausedForMigration);
    }
    ZUVI_ASSIGN_OR_RETURN(bool setup_required, deps_.setup.required(deps_.dir));
    if (setup_required) return OpenGUILockedForStartup(ctx, "");
    ActivationEnv env{deps_.roles, deps_.self_pid, deps_.allow_foreground, capture, nullptr};
    env.launch = [this](const base::Context& c) -> base::Result<desktopprocess::Info> {
      std::lock_guard panel(panel_launch_);
      ZUVI_ASSIGN_OR_RETURN(desktopprocess::Launched l,
                            LaunchRoleWithExit(c, "quick-panel", {}, {}));
      return l.info;
    };
    return ActivateQuickPanel(ctx, env, action, trigger, start);
  }();
  end(st ? nullptr : &st.error());
  return st;
}

base::Status TrayRuntime::OpenPanelFiltered(const base::Context& ctx, bool favorites) {
  if (favorites) return OpenPanelActionTrigger(ctx, "favorites", "hotkey");
  return OpenPanelActionTrigger(ctx, "open", "tray_menu");
}

base::Status OpenMainFromPanel(const base::Context& ctx, const RoleOps& roles,
                               const std::string& action) {
  base::Status first = roles.call(ctx, "helper", "open-gui", JsonString(action), nullptr);
  if (first || !first.error().Is(desktopprocess::kErrUnavailable)) return first;
  base::Status started;
  for (;;) {
    base::Result<desktopprocess::Launched> helper = roles.launch(ctx, "helper", {}, {});
    if (!helper) return base::Err(helper.error());
    started = roles.call(ctx, "helper", "startup", "null", nullptr);
    if (started || !started.error().Is(desktopprocess::kErrUnavailable)) break;
    ZUVI_RETURN_IF_ERROR(ctx.SleepFor(50));
  }
  ZUVI_RETURN_IF_ERROR(started);
  if (action.empty()) return {};
  return roles.call(ctx, "helper", "open-gui", JsonString(action), nullptr);
}

}  // namespace zuvi::helper
