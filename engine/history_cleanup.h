// History eviction, cleanup and expiry: what keeps the history inside its budgets and its
// "history" settings (retention in days, a maximum item count, tags that protect an item).
//
// Nothing is evicted or cleaned up in migration mode or while AutoCleanup is off. Every store
// deletion, blob drop and totals re-read happens under the history lock; change events, observer
// notices and the file cache's reap run after it is released.
//
// Thread safety: any thread. Functions marked "REQUIRES: history lock held" expect core.hist->mu();
// the others take it themselves and must be called with no history, engine, content store or
// cache lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/history/history.h"
#include "engine/history_audit.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

struct Core;

// Items looked at per cleanup call and per cache-candidate search.
inline constexpr int kCleanupBatch = 256;
// The sweep timer's period.
inline constexpr int64_t kHistorySweepMs = 30'000;

// Deletes every item whose expiry is above 0 and at or before now_ms (one store transaction),
// drops their unreferenced blobs and re-reads the totals. Returns the deleted IDs; nothing on a
// store error. REQUIRES: hist.mu() held.
std::vector<std::string> SweepExpiredLocked(History& hist, store::Store& st, int64_t now_ms);
// The same, taking the history lock, at the engine clock's now.
std::vector<std::string> SweepHistory(Core& core);

// Deletes the single best eviction candidate: the oldest item that owns bytes or, with
// consider_cache, an older item whose received file is reclaimable. True when one went; the
// item's audit trace ends for the storage limit, the "history" change and the
// "clipboard.deleted" notice are sent, and the file cache reaps.
bool EvictStoredHistory(Core& core, bool consider_cache);

// Enforces retention and the item count on at most 256 of the oldest unprotected items, never
// the one with protected_seq (0: none). Returns what it deleted and why. After releasing the lock
// the caller records it (AuditCleanup, under the generation it read before taking the lock),
// publishes it and lets the file cache reap. REQUIRES: core.hist->mu() held.
CleanupRemovals CleanupHistoryLocked(Core& core, int64_t protected_seq);
// Runs the cleanup with nothing protected, records it under the recorder's current generation,
// then publishes and notifies; the file cache reaps.
void CleanupHistory(Core& core);

// The start-up cleanup (creation, or the host's first clipboard reconciliation when deferred):
// history cleanup, then a budget pass that evicts down to a lowered budget.
void StartupCleanup(Core& core);

}  // namespace zuvi::engine
