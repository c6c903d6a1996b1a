// The effective switches of one sync backend under the engine's settings (BackendSwitchesOf in
// engine/observe/capabilities.h over Core's settings).
//
// Thread safety: PolicyOfLocked REQUIRES core.mu() held; PolicyOf takes mu itself and must be
// called without it.
#pragma once

#include <string_view>

#include "engine/observe/capabilities.h"

namespace zuvi::engine {

struct Core;

// The switches of backend_id from its policy and sync.files. REQUIRES: core.mu() held.
BackendSwitches PolicyOfLocked(const Core& core, std::string_view backend_id);
// The same, taking mu. Must not be called with mu held.
BackendSwitches PolicyOf(Core& core, std::string_view backend_id);

}  // namespace zuvi::engine
