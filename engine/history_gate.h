// The rules every history call shares with the engine's lifecycle and events: the history gate and
// the "history" change.
//
// Thread safety: HistoryGate and HistoryChanged take the engine lock themselves and must be called
// without it (and without the history lock for HistoryChanged).
#pragma once

#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "engine/core.h"
#include "engine/lifecycle.h"

namespace zuvi::engine {

// The history gate: the entry guard, then the lifecycle read under the engine lock. With
// require_created_or_running the lifecycle must be "created" or "running"; with
// refuse_transition it must not be "starting" or "stopping"; otherwise invalid_state "the engine
// is not in a state that allows this". Keep the guard until the call returns.
base::Result<CallGuard> HistoryGate(const base::Context& ctx, Core& core, LifecycleController& life,
                                    bool require_created_or_running, bool refuse_transition);

// Publishes one "history" change naming every ID in order. Call with neither the history lock nor
// the engine lock held; does nothing for an empty list.
void HistoryChanged(Core& core, std::span<const std::string> ids);

}  // namespace zuvi::engine
