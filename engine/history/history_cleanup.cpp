#include "engine/history/history_cleanup.h"

#include <algorithm>
#include <optional>

#include "engine/history/file_cache.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "engine/history/storage_budget.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

// Whether a sorts before b in candidate order (created time, then sequence number).
bool NotAfter(const store::HistoryItem& a, const store::HistoryItem& b) {
  return a.CreatedMs < b.CreatedMs || (a.CreatedMs == b.CreatedMs && a.Seq <= b.Seq);
}

}  // namespace

bool HistoryCleanup::CleanupAllowedLocked() const {
  return !migration_mode_ && hist_.Cleanup().auto_cleanup;
}

std::string HistoryCleanup::OldestReclaimableCacheLocked(const store::HistoryItem* owned) {
  const std::string owned_id = owned != nullptr ? owned->ID : std::string();
  if (cache_ == nullptr || cache_->Bytes() == 0) return owned_id;
  const std::vector<std::string>& excluded = hist_.Cleanup().excluded_tags;
  auto candidates = db_.HistoryCleanupCandidates(excluded, 0, kCleanupBatch, "cache");
  if (!candidates) return owned_id;
  const int64_t now = clock_.Now();
  for (const store::HistoryItem& c : *candidates) {
    if (owned != nullptr && NotAfter(*owned, c)) return owned_id;
    auto item = db_.GetHistory(c.ID, now, false);
    if (!item) continue;
    for (const store::HistoryPart& part : item->Parts) {
      if (!part.Ref.starts_with(kCacheRefPrefix)) continue;
      const std::string_view entry = std::string_view(part.Ref).substr(kCacheRefPrefix.size());
      if (cache_->Reclaimable(entry, excluded)) return c.ID;
    }
  }
  return owned_id;
}

void HistoryCleanup::ReapCache() {
  if (cache_ != nullptr) cache_->Reap();
}

void HistoryCleanup::PublishDeleted(const std::vector<std::string>& ids, std::string_view notice) {
  if (ids.empty()) return;
  gate_.Changed(ids);
  neighbours_.NotifyObservers(notice, ids);
}

std::vector<std::string> SweepExpiredLocked(History& hist, store::Store& st, int64_t now_ms) {
  auto expired = st.ExpiredHistory(now_ms);
  if (!expired || expired->IDs.empty()) return {};
  hist.DropUnreferenced(st, expired->Blobs);
  (void)hist.RefreshBytes(st);
  return std::move(expired->IDs);
}

std::vector<std::string> HistoryCleanup::Sweep() {
  std::vector<std::string> expired;
  {
    std::lock_guard lock(hist_.mu());
    if (const std::optional<int64_t> now = timeline_.Now()) {
      expired = SweepExpiredLocked(hist_, db_, *now);
    }
  }
  PublishRetimed();
  return expired;
}

int64_t HistoryCleanup::StampLocked() { return timeline_.Now().value_or(clock_.Now()); }

void HistoryCleanup::PublishRetimed() {
  if (timeline_.TakeMoved()) gate_.Retimed();
}

bool HistoryCleanup::EvictStored(bool consider_cache) {
  const uint64_t generation = audit_.Generation();
  std::string id;
  {
    std::lock_guard lock(hist_.mu());
    if (!CleanupAllowedLocked()) return false;
    auto owned = db_.HistoryCleanupCandidates(hist_.Cleanup().excluded_tags, 0, 1, "owned");
    if (!owned) return false;
    const store::HistoryItem* oldest = owned->empty() ? nullptr : &owned->front();
    id = consider_cache ? OldestReclaimableCacheLocked(oldest)
                        : (oldest != nullptr ? oldest->ID : std::string());
    if (id.empty()) return false;
    auto deleted = db_.DeleteHistory(id, 0);
    if (!deleted) return false;
    hist_.DropUnreferenced(db_, deleted->Blobs);
    (void)hist_.DropItemBytes(db_, deleted->Bytes);
  }
  // The reap deletes files: never under the history lock.
  ReapCache();
  audit_.Removals(generation, std::span<const std::string>(&id, 1), removal_reasons::kStorageLimit);
  PublishDeleted({id}, "clipboard.deleted");
  return true;
}

CleanupRemovals HistoryCleanup::CleanupLocked(int64_t protected_seq) {
  if (!CleanupAllowedLocked()) return {};
  const HistoryCleanupSettings& settings = hist_.Cleanup();
  if (settings.retention_days <= 0 && settings.max_items <= 0) return {};
  CleanupRemovals out;
  // Deletes one candidate; false when the store refused.
  auto remove = [&](const store::HistoryItem& c) {
    auto deleted = db_.DeleteHistory(c.ID, 0);
    if (!deleted) return false;
    hist_.DropUnreferenced(db_, deleted->Blobs);
    (void)hist_.DropItemBytes(db_, deleted->Bytes);
    out.ids.push_back(c.ID);
    return true;
  };
  if (settings.retention_days > 0) {
    // Without a trustworthy time, or while cuts by age wait for the clock, this pass cuts nothing
    // for age; the count limit still holds. The store returns only items past the retention,
    // oldest first by creation time.
    if (const std::optional<int64_t> now = timeline_.AgeCutNow()) {
      const int64_t cutoff = *now - settings.retention_days * kDayMs;
      auto candidates = db_.HistoryCleanupCandidates(
          settings.excluded_tags, protected_seq, kCleanupBatch, "", std::max<int64_t>(cutoff, 1));
      if (!candidates) return out;
      for (const store::HistoryItem& c : *candidates) {
        if (c.CreatedMs > cutoff || !remove(c)) break;
        ++out.past_retention;
      }
    }
  }
  // Only a count limit needs the count, and counting reads every item: a commit under the
  // retention period alone reads nothing but the oldest candidates.
  const int64_t room = kCleanupBatch - static_cast<int64_t>(out.ids.size());
  if (settings.max_items <= 0 || room <= 0) return out;
  auto remaining = db_.CleanupHistoryCount(settings.excluded_tags);
  if (!remaining || *remaining <= settings.max_items) return out;
  // The oldest in the history's own order, which a wrong clock's creation times never reorder.
  auto candidates =
      db_.HistoryCountCandidates(settings.excluded_tags, protected_seq,
                                 static_cast<int>(std::min(room, *remaining - settings.max_items)));
  if (!candidates) return out;
  for (const store::HistoryItem& c : *candidates) {
    if (!remove(c)) break;
  }
  return out;
}

void HistoryCleanup::Cleanup() {
  if (migration_mode_) return;
  const uint64_t generation = audit_.Generation();
  CleanupRemovals removed;
  {
    std::lock_guard lock(hist_.mu());
    // The items' times follow the clock even when the cleanup cuts nothing.
    (void)timeline_.Now();
    removed = CleanupLocked(0);
  }
  PublishRetimed();
  ReapCache();
  audit_.Cleanup(generation, removed);
  PublishDeleted(removed.ids, "clipboard.deleted");
}

void StartupCleanup(HistoryCleanup& cleanup, StorageBudget& budget) {
  cleanup.Cleanup();
  (void)budget.ReserveStored(0, false);
}

}  // namespace zuvi::engine
