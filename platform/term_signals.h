// The end of a process asked for by an interrupt or a termination signal (SIGINT, SIGTERM):
// while a watch is installed, either signal calls its function once on the watch's own thread
// instead of ending the process.
//
//   auto stop = platform::WatchTermination([cancel] { cancel(); });
//   ...
//   (*stop)();   // restores the previous dispositions
//
// Thread safety: one watch per process at a time (a second is refused); the stop function may be
// called from any thread, more than once.
#pragma once

#include <functional>

#include "base/error.h"

namespace zuvi::platform {

using StopWatch = std::function<void()>;

base::Result<StopWatch> WatchTermination(std::function<void()> on_signal);

}  // namespace zuvi::platform
