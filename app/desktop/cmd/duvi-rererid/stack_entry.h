// The command-line entries of the floating stack: the stack role, which draws the overlay while
// the helper's session runs, and --stack, which toggles that session.
//
// Thread safety: each entry runs on the process's main thread.
#pragma once

#include <string>

#include "base/error.h"
#include "internal/localconfig/manager.h"

namespace zuvi::desktopcli {

// The stack role (--role stack) of the profile in dir.
base::Status RunStackRole(config::Manager& manager, const std::string& dir);

// --stack: toggles the helper's session, or without a helper shows an empty collecting stack
// in this process.
base::Status RunStackEntry();

}  // namespace zuvi::desktopcli
