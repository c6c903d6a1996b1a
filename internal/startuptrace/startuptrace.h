// Start-up phase marks for library code: `Phase` looks up the phase function that the process's
// start-up log stored in the context, so that code which receives the context (the engine's
// constructor, the service launch) marks its phases in that log without knowing whether one is
// attached. Without one, every call does nothing.
//
//   auto end = startuptrace::Phase(ctx, "store_open");
//   auto status = OpenStore();
//   end(status ? nullptr : &status.error());
//
// Thread safety: everything may be used from any thread; end functions may be called from any
// thread, any number of times (each call records an end when a log is attached).
#pragma once

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::startuptrace {

// Ends a phase with its error, or nullptr for success.
using EndFunc = std::function<void(const base::Error*)>;
using PhaseFunc = std::function<EndFunc(const base::Context&, std::string_view)>;

// A context carrying fn as its phase function.
base::Context WithPhaseFunc(const base::Context& parent, PhaseFunc fn);

// Calls the context's phase function and returns its end function, or a no-op.
EndFunc Phase(const base::Context& ctx, std::string_view phase);

}  // namespace zuvi::startuptrace
