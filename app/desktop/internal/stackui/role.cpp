#include "app/desktop/internal/stackui/role.h"

#include <thread>
#include <utility>

#include "base/json.h"

namespace zuvi::stackui {

namespace {

void Offer(Signals& signals, Signal s) { (void)signals.TrySend(s); }

}  // namespace

base::Result<stackhelper::Snapshot> AskHelper(const base::Context& ctx, const HelperCall& call,
                                              std::string_view command, int64_t limit_ms) {
  auto [limited, cancel] = base::WithTimeout(ctx, limit_ms);
  std::string reply;
  ZUVI_RETURN_IF_ERROR(call(limited, command, &reply));
  return base::json::Unmarshal<stackhelper::Snapshot>(reply);
}

base::Result<desktopprocess::Reply> HandleRoleCommand(Signals& signals, std::string_view command,
                                                      std::string_view payload) {
  // The pipe spells an absent payload "null".
  if (payload == "null") payload = {};
  ZUVI_ASSIGN_OR_RETURN(stackhelper::RoleCommand parsed,
                        stackhelper::ParseRoleCommand(command, payload));
  Signal s;
  s.snapshot = parsed.snapshot.value_or(stackhelper::Snapshot{});
  s.close = parsed.kind != stackhelper::RoleCommandKind::kSync;
  Offer(signals, std::move(s));
  return desktopprocess::Reply{};
}

void WatchStackHelper(const base::Context& ctx, const std::function<void()>& stop,
                      const HelperCall& call, Signals& signals,
                      std::function<base::Status(const base::Context&, int64_t ms)> pause) {
  if (!pause) pause = [](const base::Context& c, int64_t ms) { return c.SleepFor(ms); };
  for (;;) {
    if (!pause(ctx, kWatchEveryMs)) return;
    base::Result<stackhelper::Snapshot> s = AskHelper(ctx, call, "stack-status", kWatchCallMs);
    if (ctx.Done()) return;
    if (s && s->Active) continue;
    Offer(signals, Signal{s ? *s : stackhelper::Snapshot{}, true});
    stop();
    return;
  }
}

Actions HelperActions(HelperCall call, std::shared_ptr<Signals> signals,
                      std::function<void(std::function<void()>)> spawn) {
  if (!spawn) spawn = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  auto send = [call = std::move(call), signals, spawn](std::string command) {
    return [call, signals, spawn, command] {
      spawn([call, signals, command] {
        auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kActionCallMs);
        std::string reply;
        base::Status st = call(ctx, command, &reply);
        if (!st && st.error().Is(desktopprocess::kErrUnavailable)) {
          Offer(*signals, Signal{stackhelper::Snapshot{}, true});
        }
      });
    };
  };
  return Actions{send("stack-prev"), send("stack-next"), send("stack-paste"), send("stack-skip"),
                 send("stack-exit")};
}

stackhelper::Snapshot DetachedSnapshot() {
  stackhelper::Snapshot s;
  s.Active = true;
  s.Mode_ = std::string(stackhelper::kModeEmptyCollect);
  s.Capacity = stackhelper::kDefaultCapacity;
  return s;
}

base::Status RunStackRole(const base::Context& parent, const RoleDeps& deps) {
  auto [ctx, cancel] = base::WithCancel(parent);
  base::Result<stackhelper::Snapshot> status =
      AskHelper(ctx, deps.call, "stack-status", kStatusAtStartMs);
  if (status && !status->Active) return {};  // nothing to show
  const bool helper_answers = status.has_value();
  const stackhelper::Snapshot initial = helper_answers ? *status : DetachedSnapshot();

  auto signals = std::make_shared<Signals>(kSignalQueue);
  base::Result<std::unique_ptr<desktopprocess::Owner>> owner = deps.acquire(
      ctx, [signals](const base::Context&, const std::string& command, const std::string& payload) {
        return HandleRoleCommand(*signals, command, payload);
      });
  if (!owner) {
    if (owner.error().Is(desktopprocess::kErrAlreadyRunning)) return {};
    return base::Err(owner.error());
  }
  std::function<void()> stop_perf = deps.start_perf ? deps.start_perf(ctx) : nullptr;

  std::thread watch;
  if (helper_answers) {
    watch = std::thread(
        [&, stop = cancel] { WatchStackHelper(ctx, stop, deps.call, *signals, deps.watch_pause); });
  }
  base::Status ran =
      deps.run_window(ctx, signals, HelperActions(deps.call, signals, deps.spawn), initial);
  cancel();
  if (watch.joinable()) watch.join();
  if (stop_perf) stop_perf();
  owner->reset();  // the role is released once the window has ended
  return ran;
}

base::Status RunStackEntry(const base::Context& ctx, const HelperCall& call,
                           const std::function<base::Status()>& run_role_here) {
  if (AskHelper(ctx, call, "stack-toggle", kToggleCallMs)) return {};
  return run_role_here();
}

}  // namespace zuvi::stackui
