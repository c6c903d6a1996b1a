// The state snapshot: one consistent record of identity, lifecycle, settings, capabilities,
// devices, the pairing code, operations, the history revision and the live apply, built under the
// engine lock so that it lines up with the engine revision and the events published under the same
// lock.
//
// Thread safety: REQUIRES core.mu() held; the result shares nothing with the engine.
#pragma once

#include "base/error.h"
#include "engine/state.h"

namespace zuvi::engine {

struct Core;

// Fails with the device list's error, or unavailable "the history database failed" (retryable)
// when the history revision cannot be read. Prunes the operations table. REQUIRES: core.mu() held.
base::Result<State> StateLocked(Core& core);

}  // namespace zuvi::engine
