// The command-line entries of the action cue: --cue-trigger triggers the current cue of the
// running service and carries out the action's open effect here.
//
// Thread safety: each entry runs on the process's main thread.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace zuvi::desktopcli {

// The profile directory and the socket of the running service, checked to belong to this profile
// and to be able to serve the cue.
base::Result<std::pair<std::string, std::string>> ResolveRunningCueService();

base::Status RunCueTriggerEntry();

}  // namespace zuvi::desktopcli
