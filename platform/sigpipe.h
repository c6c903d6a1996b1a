// The process-wide handling of SIGPIPE.
#pragma once

#include <csignal>
#include <mutex>

namespace zuvi::platform {

// From the first call on, a write to a pipe or socket whose reader is gone fails with EPIPE
// instead of ending the process.
inline void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace zuvi::platform
