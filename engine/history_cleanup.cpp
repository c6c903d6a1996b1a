#include "engine/history_cleanup.h"

#include <optional>

#include "engine/core.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr int64_t kDayMs = 86'400'000;

bool CleanupAllowedLocked(const Core& core) {
  return !core.migration_mode && core.hist->Cleanup().auto_cleanup;
}

// Whether a sorts before b in candidate order (created time, then sequence number).
bool NotAfter(const store::HistoryItem& a, const store::HistoryItem& b) {
  return a.CreatedMs < b.CreatedMs || (a.CreatedMs == b.CreatedMs && a.Seq <= b.Seq);
}

// The item to evict: the owned candidate, unless an older item holds a reclaimable received file.
// REQUIRES: core.hist->mu() held.
std::string OldestReclaimableCacheLocked(Core& core, const store::HistoryItem* owned) {
  const std::string owned_id = owned != nullptr ? owned->ID : std::string();
  if (!core.cache || core.cache->Bytes() == 0) return owned_id;
  store::Store& st = core.storage->Db();
  const std::vector<std::string>& excluded = core.hist->Cleanup().excluded_tags;
  auto candidates = st.HistoryCleanupCandidates(excluded, 0, kCleanupBatch, "cache");
  if (!candidates) return owned_id;
  const int64_t now = core.clock->Now();
  for (const store::HistoryItem& c : *candidates) {
    if (owned != nullptr && NotAfter(*owned, c)) return owned_id;
    auto item = st.GetHistory(c.ID, now, false);
    if (!item) continue;
    for (const store::HistoryPart& part : item->Parts) {
      if (!part.Ref.starts_with(kCacheRefPrefix)) continue;
      const std::string_view entry = std::string_view(part.Ref).substr(kCacheRefPrefix.size());
      if (core.cache->Reclaimable(entry, excluded)) return c.ID;
    }
  }
  return owned_id;
}

void ReapCache(Core& core) {
  if (core.cache) core.cache->Reap();
}

void Deleted(Core& core, const std::vector<std::string>& ids, std::string_view notice) {
  if (ids.empty()) return;
  core.history_gate->Changed(ids);
  core.nb.plugins->NotifyObservers(notice, ids);
}

}  // namespace

std::vector<std::string> SweepExpiredLocked(History& hist, store::Store& st, int64_t now_ms) {
  auto expired = st.ExpiredHistory(now_ms);
  if (!expired || expired->IDs.empty()) return {};
  hist.DropUnreferenced(st, expired->Blobs);
  (void)hist.RefreshBytes(st);
  return std::move(expired->IDs);
}

std::vector<std::string> SweepHistory(Core& core) {
  if (!core.hist) return {};
  std::lock_guard lock(core.hist->mu());
  return SweepExpiredLocked(*core.hist, core.storage->Db(), core.clock->Now());
}

bool EvictStoredHistory(Core& core, bool consider_cache) {
  if (!core.hist) return false;
  const uint64_t generation = core.nb.audit->Generation();
  std::string id;
  {
    std::lock_guard lock(core.hist->mu());
    if (!CleanupAllowedLocked(core)) return false;
    store::Store& st = core.storage->Db();
    auto owned = st.HistoryCleanupCandidates(core.hist->Cleanup().excluded_tags, 0, 1, "owned");
    if (!owned) return false;
    const store::HistoryItem* oldest = owned->empty() ? nullptr : &owned->front();
    id = consider_cache ? OldestReclaimableCacheLocked(core, oldest)
                        : (oldest != nullptr ? oldest->ID : std::string());
    if (id.empty()) return false;
    auto deleted = st.DeleteHistory(id, 0);
    if (!deleted) return false;
    core.hist->DropUnreferenced(st, deleted->Blobs);
    (void)core.hist->RefreshBytes(st);
  }
  // The reap deletes files: never under the history lock.
  ReapCache(core);
  AuditHistoryRemovals(core, generation, std::span<const std::string>(&id, 1),
                       removal_reasons::kStorageLimit);
  Deleted(core, {id}, "clipboard.deleted");
  return true;
}

CleanupRemovals CleanupHistoryLocked(Core& core, int64_t protected_seq) {
  if (!core.hist || !CleanupAllowedLocked(core)) return {};
  const HistoryCleanupSettings& settings = core.hist->Cleanup();
  store::Store& st = core.storage->Db();
  auto remaining = st.CleanupHistoryCount(settings.excluded_tags);
  if (!remaining) return {};
  auto candidates =
      st.HistoryCleanupCandidates(settings.excluded_tags, protected_seq, kCleanupBatch, "");
  if (!candidates) return {};
  std::optional<int64_t> cutoff;
  if (settings.retention_days > 0) {
    cutoff = core.clock->Now() - settings.retention_days * kDayMs;
  }
  int64_t left = *remaining;
  CleanupRemovals out;
  for (const store::HistoryItem& c : *candidates) {
    const bool past_retention = cutoff && c.CreatedMs <= *cutoff;
    const bool over_count = settings.max_items > 0 && left > settings.max_items;
    if (!past_retention && !over_count) break;
    auto deleted = st.DeleteHistory(c.ID, 0);
    if (!deleted) break;
    core.hist->DropUnreferenced(st, deleted->Blobs);
    out.ids.push_back(c.ID);
    if (past_retention) ++out.past_retention;
    --left;
  }
  (void)core.hist->RefreshBytes(st);
  return out;
}

void CleanupHistory(Core& core) {
  if (!core.hist || core.migration_mode) return;
  const uint64_t generation = core.nb.audit->Generation();
  CleanupRemovals removed;
  {
    std::lock_guard lock(core.hist->mu());
    removed = CleanupHistoryLocked(core, 0);
  }
  ReapCache(core);
  AuditCleanup(core, generation, removed);
  Deleted(core, removed.ids, "clipboard.deleted");
}

void StartupCleanup(Core& core) {
  CleanupHistory(core);
  if (core.budget) (void)core.budget->ReserveStored(0, false);
}

}  // namespace zuvi::engine
