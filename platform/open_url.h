// Opening a URL or a file with the desktop's default application.
//
// Thread safety: callable from any thread.
#pragma once

#include <string>

#include "base/error.h"

namespace zuvi::platform {

// Starts xdg-open (found on PATH) with target as its one argument, through no shell, and returns
// without waiting for it; a thread of its own reaps it when it ends. A failure to start it is
// returned (nothing says whether the desktop then managed to open target).
base::Status OpenWithDesktop(const std::string& target);

}  // namespace zuvi::platform
