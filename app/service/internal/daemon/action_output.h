// A plugin action run on behalf of a client of the local API, answered as the client's
// ActionOutput: the text it produced committed as a new item (and applied to the clipboard when
// asked), or the effect it asks the desktop to perform.
//
// Thread safety: as Service.
#pragma once

#include "app/service/internal/daemon/daemon.h"
#include "base/error.h"
#include "engine/engine.h"
#include "internal/localapi/records_history.h"

namespace zuvi::daemon {

// Runs run through the engine and describes the outcome. The run's own failures (unknown action
// or item, refused input, the action's error) are errors; a failed apply is part of the answer.
base::Result<api::ActionOutput> RunActionOutput(Service& svc, const base::Context& ctx,
                                                const engine::RunActionRequest& run, bool apply);

}  // namespace zuvi::daemon
