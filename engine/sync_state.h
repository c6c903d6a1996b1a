// Forwarding for the callers that still hold the shared state: the history's sync state
// (engine/history/sync_state.h) reached through Core. To be replaced by the component itself.
#pragma once

#include <string_view>
#include <vector>

#include "engine/core.h"
#include "engine/history/sync_state.h"

namespace zuvi::engine {

// core.sync_state->Link.
inline void LinkHistory(Core& core, std::string_view history_id, std::string_view operation_id,
                        const std::vector<BackendSubmissionResult>& results) {
  core.sync_state->Link(history_id, operation_id, results);
}

// core.sync_state->Record.
inline void RecordSync(Core& core, std::string_view history_id,
                       const std::vector<BackendSubmissionResult>& results,
                       const std::vector<TargetStatus>& statuses) {
  core.sync_state->Record(history_id, results, statuses);
}

}  // namespace zuvi::engine
