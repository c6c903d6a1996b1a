// History eviction, cleanup and expiry: what keeps the history inside its budgets and its
// "history" settings (retention in days, a maximum item count, tags that protect an item).
//
// Nothing is evicted or cleaned up in migration mode or while AutoCleanup is off. Every store
// deletion, blob drop and totals re-read happens under the history lock; change events, observer
// notices and the file cache's reap run after it is released.
//
// Thread safety: any thread. HistoryCleanup holds no lock of its own: it takes the history lock
// (rank 40). Methods marked "REQUIRES: history lock held" expect hist.mu(); the others take it
// themselves and must be called with no history, engine, content store or cache lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "engine/history/history.h"
#include "engine/history/history_audit.h"
#include "engine/history/history_timeline.h"

namespace zuvi::store {
class Store;
struct HistoryItem;
}  // namespace zuvi::store

namespace zuvi::engine {

class FileCache;
class HistoryGate;
class HistoryNeighbours;
class StorageBudget;

// Items looked at per cleanup call and per cache-candidate search.
inline constexpr int kCleanupBatch = 256;
// The sweep timer's period.
inline constexpr int64_t kHistorySweepMs = 30'000;
// One day, the unit of the retention setting.
inline constexpr int64_t kDayMs = 86'400'000;

// Deletes every item whose expiry is above 0 and at or before now_ms (one store transaction),
// drops their unreferenced blobs and re-reads the totals. Returns the deleted IDs; nothing on a
// store error. REQUIRES: hist.mu() held.
std::vector<std::string> SweepExpiredLocked(History& hist, store::Store& st, int64_t now_ms);

class HistoryCleanup {
 public:
  // Every reference must outlive the object; logger may be null.
  HistoryCleanup(store::Store& db, History& hist, base::Clock& clock, platform::BootClock& boot,
                 bool migration_mode, HistoryGate& gate, HistoryNeighbours& neighbours,
                 HistoryAudit& audit, base::Logger* logger)
      : db_(db),
        hist_(hist),
        clock_(clock),
        migration_mode_(migration_mode),
        gate_(gate),
        neighbours_(neighbours),
        audit_(audit),
        timeline_(clock, boot, db, logger) {}
  HistoryCleanup(const HistoryCleanup&) = delete;
  HistoryCleanup& operator=(const HistoryCleanup&) = delete;

  // The received-file cache, once it is open (before the engine is shared); it must outlive the
  // object. Without one, nothing is reclaimed from a cache and nothing reaps.
  void AttachCache(FileCache* cache) { cache_ = cache; }

  // SweepExpiredLocked, taking the history lock, at the timeline's now (nothing while it cannot
  // be read).
  std::vector<std::string> Sweep();

  // The time a new item is stamped with: the timeline's now, or the clock's while the timeline
  // cannot be read. REQUIRES: history lock held.
  int64_t StampLocked();
  // One "history" change naming no item when the timeline moved every item's times since the
  // last call. Call with no lock held.
  void PublishRetimed();

  // Deletes the single best eviction candidate: the oldest item that owns bytes or, with
  // consider_cache, an older item whose received file is reclaimable. True when one went; the
  // item's audit trace ends for the storage limit, the "history" change and the
  // "clipboard.deleted" notice are sent, and the file cache reaps.
  bool EvictStored(bool consider_cache);

  // Deletes at most 256 unprotected items, never the one with protected_seq (0: none): those
  // past the retention, oldest first by creation time, then while the count is over its limit
  // the oldest in the history's listed order. Retention cuts by the timeline, not the bare
  // clock, and waits while the timeline holds cuts by age.
  // Returns what it deleted and why. After releasing the lock the caller records it
  // (HistoryAudit::Cleanup, under the generation it read before taking the lock), publishes it and
  // lets the file cache reap. REQUIRES: history lock held.
  CleanupRemovals CleanupLocked(int64_t protected_seq);
  // Brings the timeline up to the clock, runs the cleanup with nothing protected, records it
  // under the recorder's current generation, then publishes and notifies; the file cache reaps.
  void Cleanup();

 private:
  bool CleanupAllowedLocked() const;
  // The item to evict: the owned candidate, unless an older item holds a reclaimable received
  // file. REQUIRES: history lock held.
  std::string OldestReclaimableCacheLocked(const store::HistoryItem* owned);
  void ReapCache();
  // Publishes the deleted items as one "history" change and sends notice to the observers
  // (nothing for an empty list).
  void PublishDeleted(const std::vector<std::string>& ids, std::string_view notice);

  store::Store& db_;
  History& hist_;
  base::Clock& clock_;
  const bool migration_mode_;
  HistoryGate& gate_;
  HistoryNeighbours& neighbours_;
  HistoryAudit& audit_;
  HistoryTimeline timeline_;  // guarded by the history lock
  FileCache* cache_ = nullptr;
};

// The start-up cleanup (creation, or the host's first clipboard reconciliation when deferred):
// history cleanup, then a budget pass that evicts down to a lowered budget.
void StartupCleanup(HistoryCleanup& cleanup, StorageBudget& budget);

}  // namespace zuvi::engine
