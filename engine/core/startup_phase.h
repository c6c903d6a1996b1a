// Named start-up phases, recorded only when the caller's context carries a recorder.
//
// Thread safety: StartupPhase may be called from any thread; recorders must accept that.
#pragma once

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::engine {

// Receives the start and the end (with the step's result) of each phase.
class StartupRecorder {
 public:
  virtual ~StartupRecorder() = default;
  virtual void Begin(std::string_view phase) = 0;
  virtual void End(std::string_view phase, const base::Status& result) = 0;
};

// The context value under which a host passes its recorder (not owned; it must outlive the call).
inline const base::ContextKey<StartupRecorder*> kStartupRecorderKey{"zuvi.startup_recorder"};

// Begins a phase; call the returned function once with the step's result. Costs nothing without a
// recorder in ctx.
std::function<void(const base::Status&)> StartupPhase(const base::Context& ctx,
                                                      std::string_view phase);

}  // namespace zuvi::engine
