// A wait until a point on a context's clock, rather than for a span measured from an earlier
// reading of it: a clock that moves while the wait is being set up (a test's clock jumping, the
// wall clock stepping) neither delays the wake past that point nor ends the wait before it.
//
// Thread safety: any thread; each call waits on its own.
#pragma once

#include <cstdint>

#include "base/context.h"

namespace zuvi::engine::relay {

// Blocks until ctx's clock reads at least at_ms: true then, false when ctx ends first.
bool SleepUntil(const base::Context& ctx, int64_t at_ms);

}  // namespace zuvi::engine::relay
