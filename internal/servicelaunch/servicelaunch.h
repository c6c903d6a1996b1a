// The rules shared by every piece of the desktop that starts, stops or replaces the background
// service: where its executable lies (always beside this program, never on a search path), the
// check made before starting it, the service-transition lock that serialises every start, stop,
// takeover and offline migration of a profile's service across processes, the poll loop of the
// waits until something is ready or gone, and the start attributes of a service child.
//
// Thread safety: every function may be called from any thread. An Unlock is called exactly once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "platform/process.h"

namespace zuvi::servicelaunch {

inline constexpr std::string_view kServiceName = "vazez";
inline constexpr std::string_view kTransitionLockName = "service-transition.lock";
inline constexpr int64_t kPollMs = 50;

// Releases the lock and closes its file.
using Unlock = std::function<void()>;

// The service executable in the directory of this program's resolved executable.
base::Result<std::string> Sibling();
// Success when path names something that is not a directory: "locate vazez beside this program:
// <cause>" (wrapping the cause) when it cannot be examined, "vazez is not an executable file" for
// a directory.
base::Status CheckExecutable(std::string_view path);

// Waits until the transition lock of state_dir is held (the file is created when missing).
base::Result<Unlock> Lock(std::string_view state_dir);
// The same, giving up with the context's error when ctx ends first; an ended context touches no
// file.
base::Result<Unlock> LockContext(const base::Context& ctx, std::string_view state_dir);

// Polls probe at once and then on every 50 ms tick of ctx's clock until it reports done (success)
// or fails (its error), or ctx ends (its error). Polls never overlap: a slow probe delays the next.
base::Status Wait(const base::Context& ctx, const std::function<base::Result<bool>()>& probe);
// The same, also polling as soon as something arrives on wake (what arrives is dropped): for a
// wait that learns when a poll is worth making before the next tick.
base::Status Wait(const base::Context& ctx, const std::function<base::Result<bool>()>& probe,
                  base::Chan<int>& wake);

// The pause before the next start after failures starts in a row have failed (0 for the first
// retry): first_ms, doubled for each further failure, at most cap_ms.
int64_t Backoff(int64_t first_ms, int failures, int64_t cap_ms);

// A child's exit as Process::Wait reports it, as an error: none for a clean exit, the exit code
// carried as platform::ChildExitError, or the signal that ended it.
std::optional<base::Error> ExitError(const base::Result<int>& wait_result);

// A service child starts in a process group of its own and outlives the desktop that started it
// (an owned one ends by itself when its owner pipe closes).
void ConfigureProcess(platform::SpawnOptions& options);

}  // namespace zuvi::servicelaunch
