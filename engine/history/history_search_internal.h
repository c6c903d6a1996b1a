// Helpers shared by the history search sources. Internal to the engine package.
//
// Thread safety: reentrant.
#pragma once

#include "base/context.h"

namespace zuvi::engine {

// Ends a derived context's deadline timer when the call returns.
struct CancelOnExit {
  base::CancelFunc& cancel;
  ~CancelOnExit() { cancel(); }
};

}  // namespace zuvi::engine
