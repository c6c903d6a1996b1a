// The stored-content budget shared by the history's bytes, the content staged by the content store
// and the received-file cache, with reservations that evict old history when room is needed.
//
// The budget B is max(storage floor, min(storage limit, MaxStoredBytes)), read afresh at every
// check; the usage is the history's bytes + the staged bytes + the cache's bytes.
//
// Thread safety: every method may be called from any thread. The budget holds no lock of its own
// (the storage limit is an atomic). TryReserveStored takes only the content store's lock;
// ReserveStored and ReserveCachedFiles may evict, so they must be called with no history, engine,
// content store or cache lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/content/content_store.h"

namespace zuvi::engine {

class FileCache;
class History;
class HistoryCleanup;

class StorageBudget final : public StoredBudget {
 public:
  // floor: the stored bytes a history import recorded; max_stored_bytes: the resource policy's
  // MaxStoredBytes. Every reference must outlive the budget.
  StorageBudget(int64_t floor, int64_t max_stored_bytes, History& hist, ContentStore& content,
                HistoryCleanup& cleanup)
      : floor_(floor),
        max_stored_bytes_(max_stored_bytes),
        hist_(hist),
        content_(content),
        cleanup_(cleanup) {}
  StorageBudget(const StorageBudget&) = delete;
  StorageBudget& operator=(const StorageBudget&) = delete;

  // The storage limit of the settings (storage.max_bytes); set at creation and on every settings
  // change.
  void SetLimit(int64_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  int64_t Limit() const { return limit_.load(std::memory_order_relaxed); }

  // The received-file cache, once it is open (before the engine is shared); it must outlive the
  // budget. Without one, the cache counts nothing and cannot reserve.
  void AttachCache(FileCache* cache) { cache_ = cache; }

  // B, from the current storage limit, MaxStoredBytes and the storage floor.
  int64_t Budget() const;
  // The usage B is checked against, without any reservation in progress.
  int64_t Used() const;

  // Reserves n staged bytes when they fit, without evicting.
  bool TryReserveStored(int64_t n) override;
  // Reserves n bytes, evicting as needed: first, when evict_received is set and a received-item
  // evictor is attached, pending received content; then the best history candidate, one at a
  // time. More than B fails at once without evicting.
  bool ReserveStored(int64_t n, bool evict_received) override;
  // Lets the file cache reap, then reserves n bytes of it for files being received (false
  // without a cache).
  bool ReserveCachedFiles(int64_t n);

  // Evicts the oldest unlocked received item nobody else holds; true when one went. Set by the
  // receive path before the engine is shared (unset: nothing to evict).
  void SetReceivedEvictor(std::function<bool()> evict) { evict_received_ = std::move(evict); }

 private:
  // The cache's bytes; 0 without a cache.
  int64_t CacheBytes() const;

  const int64_t floor_;
  const int64_t max_stored_bytes_;
  History& hist_;
  ContentStore& content_;
  HistoryCleanup& cleanup_;
  FileCache* cache_ = nullptr;
  std::atomic<int64_t> limit_{0};
  std::function<bool()> evict_received_;
};

}  // namespace zuvi::engine
