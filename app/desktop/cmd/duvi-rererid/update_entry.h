// The update role's entry: the role with its window, in offer mode when started with
// --background.
//
// Thread safety: runs on the process's main thread, which becomes the UI thread.
#pragma once

#include <string>

#include "base/error.h"
#include "internal/localconfig/manager.h"

namespace zuvi::desktopcli {

base::Status RunUpdateRole(config::Manager& manager, const std::string& dir);

}  // namespace zuvi::desktopcli
