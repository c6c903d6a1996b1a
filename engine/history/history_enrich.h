// Enrichment on request of one stored item: the engine must be running and not suspended, and the
// runs go to the enrichment scheduler. HistoryEnricher is built once in creation; what it needs of
// the lifecycle and the pipeline goes through HistoryEnrichHost, which the engine implements in
// engine/history_host.h.
//
// Thread safety: any thread. It takes no lock of its own: the host's RunState takes the engine
// lock briefly, and the pipeline is called with no engine or history lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/history/history_annotations.h"
#include "engine/history/history_gate.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

// What an enrichment request reads of the lifecycle.
struct HistoryRunState {
  bool running = false;    // the lifecycle is "running"
  bool suspended = false;  // the host suspended networking
};

class HistoryEnrichHost {
 public:
  virtual ~HistoryEnrichHost() = default;
  // The lifecycle now; takes the engine lock itself.
  virtual HistoryRunState RunState() = 0;
  // Queues the request with the pipeline's enrichment scheduler (ContentPipeline::
  // RequestEnrichment in engine/neighbours.h); returns once queued.
  virtual base::Status RequestEnrichment(uint64_t audit_generation, std::string_view history_id,
                                         std::string_view kind,
                                         const std::vector<std::string>& tags,
                                         std::string_view plugin_id, bool force) = 0;
};

class HistoryEnricher {
 public:
  // Every reference must outlive the enricher.
  HistoryEnricher(store::Store& db, base::Clock& clock, HistoryGate& gate, HistoryNeighbours& nb,
                  HistoryEnrichHost& host)
      : db_(db), clock_(clock), gate_(gate), nb_(nb), host_(host) {}
  HistoryEnricher(const HistoryEnricher&) = delete;
  HistoryEnricher& operator=(const HistoryEnricher&) = delete;

  // Queues the runs of req (trigger "manual" with force, else "on_demand") on the priority queue
  // of the enrichment scheduler for every enricher that accepts the item's kind, tags and the
  // trigger, and returns once they are queued; the runs' outcomes never come back here. Errors:
  // the entry guard's; invalid_argument "history ID is required"; invalid_state "the engine is
  // not running"; suspended "the host suspended networking"; the history store's mapping
  // (not_found "no such history item" for a missing or expired item); not_found "no such
  // enricher plugin" when plugin_id names no registered enricher. An enricher that does not
  // accept the item is no error.
  base::Status Enrich(const base::Context& ctx, const HistoryEnrichRequest& req);

 private:
  store::Store& db_;
  base::Clock& clock_;
  HistoryGate& gate_;
  HistoryNeighbours& nb_;
  HistoryEnrichHost& host_;
};

}  // namespace zuvi::engine
