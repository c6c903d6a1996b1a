// The process's standard error pointed elsewhere for good: for a program whose standard error
// was a pipe to its starter, which reads it only until the program is up.
//
// Thread safety: any thread; writes to standard error made meanwhile go to either place.
#pragma once

#include "base/error.h"

namespace zuvi::platform {

// Makes fd (which stays open and owned by the caller) the process's standard error.
base::Status ReplaceStandardError(int fd);

}  // namespace zuvi::platform
