// Where enrichment runs of a live engine read stored items and store their results: status rows,
// and for an "ok" result the plugin's annotations with their image assets (each written to its
// own blob file "ann-<32 hex>" in the history directory, flushed before any record names it), its
// tags and its search documents, within the storage budgets.
//
// Thread safety: any thread. Writes of records take the history lock; blob files are written
// before it is taken. Ownership: refers to the clock and the history parts of storage, which must
// outlive the store's last call (the engine stops the enrichment scheduler, and with it every run,
// before it finalises).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "engine/neighbours.h"
#include "engine/pipeline/enrich_run.h"

namespace zuvi::engine::pipeline {

// REQUIRES: every member of storage is set.
std::shared_ptr<EnrichmentStore> NewEngineEnrichmentStore(const EnrichmentStorage& storage,
                                                          const base::Clock& clock);

// Writes bytes to a new blob file in dir: a temporary ".ann-" file written, flushed, closed and
// renamed to "ann-" plus 32 random lower-case hex digits, which is returned. A failure leaves no
// file behind.
base::Result<std::string> WriteAnnotationBlob(std::string_view dir, std::span<const uint8_t> bytes);

}  // namespace zuvi::engine::pipeline
