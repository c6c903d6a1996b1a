// Enrichment on request of one stored item: the engine must be running and not suspended, and the
// runs go to the enrichment scheduler.
//
// Thread safety: any thread; takes the engine lock briefly and calls the pipeline without it.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "engine/core.h"
#include "engine/history/history_annotations.h"
#include "engine/lifecycle/lifecycle.h"

namespace zuvi::engine {

// Queues the runs of req (trigger "manual" with force, else "on_demand") on the priority queue of
// the enrichment scheduler for every enricher that accepts the item's kind, tags and the trigger,
// and returns once they are queued; the runs' outcomes never come back here. Errors: the entry
// guard's; invalid_argument "history ID is required"; invalid_state "the engine is not running";
// suspended "the host suspended networking"; the history store's mapping (not_found "no such
// history item" for a missing or expired item); not_found "no such enricher plugin" when
// plugin_id names no registered enricher. An enricher that does not accept the item is no error.
base::Status EnrichHistoryOf(Core& core, LifecycleController& life, const base::Context& ctx,
                             const HistoryEnrichRequest& req);

}  // namespace zuvi::engine
