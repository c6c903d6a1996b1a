#include "engine/storage_budget.h"

#include <algorithm>

#include "engine/core.h"
#include "engine/history_cleanup.h"

namespace zuvi::engine {

int64_t StorageBudget::Budget() const {
  const int64_t limit = core_.storage_limit.load(std::memory_order_relaxed);
  return std::max(core_.storage_floor, std::min(limit, core_.res.max_stored_bytes));
}

int64_t StorageBudget::Used() const {
  int64_t used = core_.hist ? core_.hist->Bytes() : 0;
  if (core_.cache) used += core_.cache->Bytes();
  if (core_.content) used += core_.content->Reserved();
  return used;
}

bool StorageBudget::TryReserveStored(int64_t n) {
  if (!core_.content) return false;
  const int64_t others =
      (core_.hist ? core_.hist->Bytes() : 0) + (core_.cache ? core_.cache->Bytes() : 0);
  return core_.content->TryReserve(n, Budget(), others);
}

bool StorageBudget::ReserveStored(int64_t n, bool evict_received) {
  if (n > Budget()) return false;
  while (true) {
    if (TryReserveStored(n)) return true;
    if (evict_received && evict_received_ && evict_received_()) continue;
    if (!EvictStoredHistory(core_, true)) return false;
  }
}

bool StorageBudget::ReserveCachedFiles(int64_t n) {
  if (!core_.cache) return false;
  core_.cache->Reap();
  return core_.cache->Reserve(n);
}

}  // namespace zuvi::engine
