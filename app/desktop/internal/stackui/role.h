// The stack role's process side: the signals its command handler passes to the overlay window,
// the watch that ends the overlay when the helper goes away or ends the session, the buttons'
// calls to the helper, the role's start-up and the --stack command line.
//
//   auto signals = std::make_shared<stackui::Signals>(stackui::kSignalQueue);
//   desktopprocess::Acquire(ctx, dir, "stack", [signals](auto&, auto& cmd, auto& payload) {
//     return stackui::HandleRoleCommand(*signals, cmd, payload);
//   });
//
// Thread safety: every function may be called from any thread; the handler and the actions never
// block on the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"

namespace zuvi::stackui {

// One message from the role's handler to the window.
struct Signal {
  stackhelper::Snapshot snapshot;
  bool close = false;
};
inline constexpr size_t kSignalQueue = 16;
using Signals = base::Chan<Signal>;

inline constexpr int64_t kWatchEveryMs = 1'000;
inline constexpr int64_t kWatchCallMs = 500;
inline constexpr int64_t kStatusAtStartMs = 1'000;
inline constexpr int64_t kActionCallMs = 2'000;
inline constexpr int64_t kToggleCallMs = 2'000;

// Sends a command without payload to the helper role, its result into reply.
using HelperCall = std::function<base::Status(const base::Context& ctx, std::string_view command,
                                              std::string* reply)>;

// The helper's answer to command within limit_ms, as a snapshot.
base::Result<stackhelper::Snapshot> AskHelper(const base::Context& ctx, const HelperCall& call,
                                              std::string_view command, int64_t limit_ms);

// The role's command handler: sync, close and quit become signals (dropped when 16 wait).
base::Result<desktopprocess::Reply> HandleRoleCommand(Signals& signals, std::string_view command,
                                                      std::string_view payload);

// Every kWatchEveryMs asks the helper for its status; when that fails or the session is over,
// signals the window to close, calls stop and returns. Also ends with ctx. pause waits between
// the calls (default: ctx.SleepFor).
void WatchStackHelper(const base::Context& ctx, const std::function<void()>& stop,
                      const HelperCall& call, Signals& signals,
                      std::function<base::Status(const base::Context&, int64_t ms)> pause = {});

// The overlay's buttons.
struct Actions {
  std::function<void()> Prev, Next, Paste, Skip, Exit;
};

// Buttons that each send their helper command on a thread of their own (spawn; default a
// detached thread). The overlay learns the outcome from the next sync; a helper that no longer
// answers ends the overlay, so that a window without focus can still be closed.
Actions HelperActions(HelperCall call, std::shared_ptr<Signals> signals,
                      std::function<void(std::function<void()>)> spawn = {});

// What the role needs from outside, for tests.
struct RoleDeps {
  HelperCall call;
  // Takes the role "stack" with the handler; kErrAlreadyRunning when another process has it.
  std::function<base::Result<std::unique_ptr<desktopprocess::Owner>>(const base::Context&,
                                                                     desktopprocess::Handler)>
      acquire;
  // Starts the role's performance registration; returns its stop function. May be absent.
  std::function<std::function<void()>(const base::Context&)> start_perf;
  // Runs the window until it ends.
  std::function<base::Status(const base::Context& ctx, std::shared_ptr<Signals> signals,
                             const Actions& actions, const stackhelper::Snapshot& initial)>
      run_window;
  std::function<void(std::function<void()>)> spawn;  // the buttons' threads
  std::function<base::Status(const base::Context&, int64_t ms)> watch_pause;  // as WatchStackHelper
};

// The snapshot the role shows when no helper answers: an empty collecting session.
stackhelper::Snapshot DetachedSnapshot();

// The role's body on ctx: nothing when the helper reports no session, a second role returns at
// once; the watch runs only while a helper answers.
base::Status RunStackRole(const base::Context& ctx, const RoleDeps& deps);

// --stack: toggles the helper's session; without a helper, runs the role here.
base::Status RunStackEntry(const base::Context& ctx, const HelperCall& call,
                           const std::function<base::Status()>& run_role_here);

}  // namespace zuvi::stackui
