// The start-up log of a role process: a short, fixed-vocabulary record of which start-up phase
// began, how it ended, how long it took and why it failed, written as "desktop.startup" lines of
// the role's local log files through the role's own local controller.
//
// The role attaches the log to the context it starts with (WithStartupLog); every piece of
// start-up code that receives the context marks its phases through it, and library code marks
// them through startuptrace::Phase, which this log serves too.
//
// Thread safety: every function may be called from any thread; the end functions too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/startuptrace/startuptrace.h"

namespace zuvi::observability {

// An error detail through which a component reports its own start-up code.
class StartupCoder : public base::ErrorDetail {
 public:
  virtual std::string_view StartupErrorCode() const = 0;
};

// Reads the code of the engine's error record carried in an error's chain (empty when there is
// none). The engine sits above this package, so the process that links it installs the reader
// once at start; until then no error counts as an engine error.
using EngineCodeReader = std::string (*)(const base::Error&);
void SetEngineCodeReader(EngineCodeReader reader);
std::string EngineCodeOf(const base::Error& err);

struct StartupOutcome {
  std::string result;  // "succeeded", "failed" or "cancelled"
  std::string code;    // empty on success
  bool operator==(const StartupOutcome&) const = default;
};
// The outcome rules of a start-up error (nullptr: success).
StartupOutcome StartupOutcomeOf(const base::Error* err);

// Attaches the start-up log of role ("gui", "tray", "vazez", "quick_panel") over a new local
// controller for profile_dir. Another role word, or a context already carrying this role's log,
// gives the context unchanged and a close function that does nothing. The close function closes
// the controller, waiting up to 2 s for the queued lines to be written. Phase durations are
// measured on clock, which must outlive the log.
std::pair<base::Context, std::function<void()>> WithStartupLog(
    const base::Context& ctx, const std::string& profile_dir, std::string_view role,
    base::Clock& clock = base::RealClock());

// Writes (phase, "started") and returns the end function that writes the phase's outcome and
// duration. Without a start-up log in ctx: a no-op end function.
startuptrace::EndFunc StartupPhase(const base::Context& ctx, std::string_view phase);
// Writes one status line of the phase (duration 0).
void StartupStatus(const base::Context& ctx, std::string_view phase, std::string_view status,
                   std::string_view code);
// Writes (phase, "waiting") with the time waited so far.
void StartupWaiting(const base::Context& ctx, std::string_view phase, int64_t waited_nanos);

}  // namespace zuvi::observability
