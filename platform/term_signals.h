// The end of a process asked for by an interrupt or a termination signal (SIGINT, SIGTERM):
// while a watch is installed, the first of either signal calls its function once on the watch's
// own thread instead of ending the process; a signal after that does what it did before the watch
// (ends the process, by default), for a process whose orderly end hangs.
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
