// What the history's writing side asks of the engine around it, beside what the read side asks
// (history_gate.h): the send operations that carry an item (HistorySyncOperations). The engine
// implements each in engine/history_host.h.
//
// Thread safety: every method may be called from any thread; each states the locks it takes.
#pragma once

#include <string_view>
#include <vector>

#include "engine/core/sync_results.h"

namespace zuvi::engine {

class HistorySyncOperations {
 public:
  virtual ~HistorySyncOperations() = default;
  // Makes the send operation operation_id carry history_id with these results (an "operations"
  // change when the item is new to it) and returns its current target statuses; none when the
  // operation is unknown. A send that already completed is marked recorded, so that its
  // completion records nothing more. Takes the engine lock; the sync lock may be held.
  virtual std::vector<TargetStatus> LinkItem(
      std::string_view history_id, std::string_view operation_id,
      const std::vector<BackendSubmissionResult>& results) = 0;
};

}  // namespace zuvi::engine
