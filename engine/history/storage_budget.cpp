#include "engine/history/storage_budget.h"

#include <algorithm>

#include "engine/history/file_cache.h"
#include "engine/history/history.h"
#include "engine/history/history_cleanup.h"

namespace zuvi::engine {

int64_t StorageBudget::CacheBytes() const { return cache_ != nullptr ? cache_->Bytes() : 0; }

int64_t StorageBudget::Budget() const {
  return std::max(floor_, std::min(Limit(), max_stored_bytes_));
}

int64_t StorageBudget::Used() const { return hist_.Bytes() + CacheBytes() + content_.Reserved(); }

bool StorageBudget::TryReserveStored(int64_t n) {
  const int64_t others = hist_.Bytes() + CacheBytes();
  return content_.TryReserve(n, Budget(), others);
}

bool StorageBudget::ReserveStored(int64_t n, bool evict_received) {
  if (n > Budget()) return false;
  while (true) {
    if (TryReserveStored(n)) return true;
    if (evict_received && evict_received_ && evict_received_()) continue;
    if (!cleanup_.EvictStored(true)) return false;
  }
}

bool StorageBudget::ReserveCachedFiles(int64_t n) {
  if (cache_ == nullptr) return false;
  cache_->Reap();
  return cache_->Reserve(n);
}

}  // namespace zuvi::engine
