// The engine's lifecycle states and the host's runtime states, as the lifecycle controller keeps
// them (lifecycle.h) and the state snapshot reports them (engine/state.h).
//
// Thread safety: plain values.
#pragma once

namespace zuvi::engine {

enum class Lifecycle { kCreated, kStarting, kRunning, kStopping, kStopped, kClosed };
enum class RuntimeState { kActive, kSuspended };

}  // namespace zuvi::engine
