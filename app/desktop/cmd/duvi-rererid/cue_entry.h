// The command-line entries of the action cue: the cue role, --cue, and --cue-trigger, which
// triggers the current cue of the running service and carries out the action's open effect here.
//
// Thread safety: each entry runs on the process's main thread.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "app/desktop/internal/cue/controller.h"
#include "base/error.h"
#include "internal/localconfig/manager.h"

namespace zuvi::desktopcli {

// The profile directory and the socket of the running service, checked to belong to this profile
// and to be able to serve the cue.
base::Result<std::pair<std::string, std::string>> ResolveRunningCueService();

base::Status RunCueTriggerEntry();

// Sees every pill the cue role draws (a program built around this one, such as a test's); set
// once before the role runs.
void SetCueFrameObserver(std::function<void(const cue::PillState&)> observer);

// The cue role over the service at socket: shows the current cue or large receive until it ends;
// nothing to show ends it at once, without taking the role (false). A running cue role is asked
// to refresh instead.
base::Result<bool> RunCueRoleWithPaths(const std::string& dir, const std::string& socket,
                                       config::Manager& manager);
// The cue role of the profile in dir, over the profile's socket.
base::Status RunCueRole(config::Manager& manager, const std::string& dir);

// --cue: checks the running service, then refreshes the running cue role or runs the role in
// this process; with nothing to show it says so on out.
base::Status RunCueEntry(std::ostream& out);

}  // namespace zuvi::desktopcli
