// The command-line entries of the action cue: the cue role, --cue, and --cue-trigger, which
// triggers the current cue of the running service and carries out the action's open effect here.
//
// Thread safety: each entry runs on the process's main thread.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "internal/localconfig/manager.h"

namespace zuvi::desktopcli {

// The profile directory and the socket of the running service, checked to belong to this profile
// and to be able to serve the cue.
base::Result<std::pair<std::string, std::string>> ResolveRunningCueService();

base::Status RunCueTriggerEntry();

// The cue role: shows the current cue or large receive until it ends; nothing to show ends it at
// once. A running cue role is asked to refresh instead.
base::Status RunCueRole(config::Manager& manager, const std::string& dir);

// --cue: refreshes the running cue role, or runs the role in this process.
base::Status RunCueEntry();

}  // namespace zuvi::desktopcli
