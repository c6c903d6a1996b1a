#include "engine/history/history_list.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/tags.h"
#include "engine/history/history.h"
#include "engine/history/history_cursor.h"
#include "internal/store/store.h"

namespace zuvi::engine {

base::Result<int> HistoryItemService::PageLimit(int limit, std::string_view message) {
  if (limit == 0) return kDefaultPageLimit;
  if (limit < 1 || limit > kMaxPageLimit) return Fail(codes::kInvalidArgument, message);
  return limit;
}

HistoryItem HistoryItemService::Convert(const store::HistoryItem& item) const {
  return ToHistoryItem(item, cache_.available);
}

base::Result<HistoryItem> HistoryItemService::GetItem(const base::Context& ctx,
                                                      std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kAny));
  auto item = Db().GetHistory(ctx, id, clock_.Now(), false);
  if (!item)
    return base::Err(ctx.Done() ? CtxErr(ctx.Err().error()) : HistoryStoreErr(item.error()));
  return Convert(*item);
}

base::Result<HistoryPage> HistoryItemService::ListHistory(const base::Context& ctx,
                                                          const ListHistoryRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kAny));
  ZUVI_ASSIGN_OR_RETURN(const int limit, PageLimit(req.limit, "Limit must be between 1 and 200"));
  ZUVI_ASSIGN_OR_RETURN(HistoryFilter filter, NormalizeFilter(req.filter));
  const std::string key = FilterKey(filter);

  store::HistoryQuery q;
  q.Limit = limit + 1;
  q.NowMs = clock_.Now();
  if (!req.cursor.empty()) {
    auto payload = OpenCursor(hist_.CursorKey(), req.cursor);
    if (!payload) return Fail(codes::kInvalidArgument, "malformed cursor");
    if (payload->i != instance_id_) {
      return Fail(codes::kResourceExpired, "the cursor belongs to an earlier instance");
    }
    if (payload->f != key) {
      return Fail(codes::kConflict, "the filter differs from the one the cursor was made with");
    }
    q.Upper = payload->u;
    q.After = payload->a;
    q.AfterTime = payload->t;
  }
  q.Filter.Kinds = std::move(filter.kinds);
  q.Filter.OriginKinds = std::move(filter.origin_kinds);
  q.Filter.Tags = std::move(filter.tags);
  q.Filter.DeviceID = std::move(filter.device_id);
  q.Filter.FromMs = filter.created_from_ms;
  q.Filter.BeforeMs = filter.created_before_ms;

  auto rows = Db().ListHistory(ctx, q);
  if (!rows)
    return base::Err(ctx.Done() ? CtxErr(ctx.Err().error()) : HistoryStoreErr(rows.error()));
  // The first page fixes the upper bound, so items added later never show on later pages.
  const int64_t upper = q.Upper > 0 ? q.Upper : rows->Upper;

  HistoryPage page;
  page.history_revision = rows->Revision;
  std::vector<store::HistoryItem>& items = rows->Items;
  if (items.size() > static_cast<size_t>(limit)) {
    items.resize(static_cast<size_t>(limit));
    const store::HistoryItem& last = items.back();
    page.next_cursor =
        SealCursor(hist_.CursorKey(), {"", instance_id_, key, upper, last.Seq, last.OrderMs});
  }
  page.items.reserve(items.size());
  for (const store::HistoryItem& item : items) page.items.push_back(Convert(item));
  return page;
}

base::Result<HistoryItem> HistoryItemService::UpdateItem(const base::Context& ctx,
                                                         const UpdateItemRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kCreatedOrRunning));
  if (req.id.empty() || req.expected_revision == 0) {
    return Fail(codes::kInvalidArgument, "ID and a non-zero ExpectedRevision are required");
  }
  if (!req.tags && !req.expires_at_ms) return Fail(codes::kInvalidArgument, "nothing to update");
  const int64_t now = clock_.Now();
  std::optional<std::vector<std::string>> tags;
  if (req.tags) {
    ZUVI_ASSIGN_OR_RETURN(tags, NormalizeTags(*req.tags));
  }
  if (req.expires_at_ms &&
      (*req.expires_at_ms < 0 || (*req.expires_at_ms > 0 && *req.expires_at_ms <= now))) {
    return Fail(codes::kInvalidArgument, "ExpiresAtMs must be 0 or in the future");
  }
  base::Result<store::UpdateResult> res = [&] {
    std::lock_guard lock(hist_.mu());
    return Db().UpdateHistory(req.id, req.expected_revision, tags, req.expires_at_ms, now);
  }();
  if (!res) return base::Err(HistoryStoreErr(res.error()));
  if (res->Changed) {
    gate_.Changed(std::span<const std::string>(&req.id, 1));
    neighbours_.NotifyObservers("clipboard.updated", {req.id});
  }
  return ToHistoryItem(res->Item);
}

base::Status HistoryItemService::DeleteItem(const base::Context& ctx,
                                            const DeleteItemRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kCreatedOrRunning));
  if (req.id.empty() || req.expected_revision == 0) {
    return Fail(codes::kInvalidArgument, "ID and a non-zero ExpectedRevision are required");
  }
  const uint64_t generation = neighbours_.AuditGeneration();
  base::Result<store::DeleteResult> res = [&]() -> base::Result<store::DeleteResult> {
    std::lock_guard lock(hist_.mu());
    auto r = Db().DeleteHistory(req.id, req.expected_revision);
    if (!r) return r;
    hist_.DropUnreferenced(Db(), r->Blobs);
    (void)hist_.DropItemBytes(Db(), r->Bytes);  // not a re-read of every row per delete
    return r;
  }();
  if (!res) return base::Err(HistoryStoreErr(res.error()));
  // The cache reaps with no history lock held: it asks the store and removes files.
  if (cache_.reap) cache_.reap();
  gate_.Changed(std::span<const std::string>(&req.id, 1));
  neighbours_.NotifyObservers("clipboard.deleted", {req.id});
  neighbours_.AuditDeleted(generation, req.id);
  return {};
}

base::Result<std::vector<DeleteOutcome>> HistoryItemService::DeleteItems(
    const base::Context& ctx, std::span<const DeleteItemRequest> items) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kCreatedOrRunning));
  if (items.size() > kMaxDeleteBatch) {
    return Fail(codes::kInvalidArgument, "at most 100000 items can be deleted at once");
  }
  std::vector<store::HistoryDeletion> batch;
  batch.reserve(items.size());
  for (const DeleteItemRequest& req : items) {
    if (req.id.empty() || req.expected_revision == 0) {
      return Fail(codes::kInvalidArgument,
                  "every item needs an ID and a non-zero ExpectedRevision");
    }
    batch.push_back({req.id, req.expected_revision});
  }
  std::vector<DeleteOutcome> outcomes;
  if (batch.empty()) return outcomes;
  const uint64_t generation = neighbours_.AuditGeneration();
  base::Result<store::BatchDeleteResult> res = [&]() -> base::Result<store::BatchDeleteResult> {
    std::lock_guard lock(hist_.mu());
    auto r = Db().DeleteHistoryItems(batch, /*stop_at_stale=*/true);
    if (!r || r->Revision == 0) return r;
    hist_.DropUnreferenced(Db(), r->Blobs);
    (void)hist_.DropItemBytes(Db(), r->Bytes);
    return r;
  }();
  if (!res) return base::Err(HistoryStoreErr(res.error()));
  std::vector<std::string> deleted;
  outcomes.reserve(res->Outcomes.size());
  for (size_t i = 0; i < res->Outcomes.size(); ++i) {
    switch (res->Outcomes[i]) {
      case store::DeletionOutcome::kDeleted:
        outcomes.push_back(DeleteOutcome::kDeleted);
        deleted.push_back(batch[i].ID);
        break;
      case store::DeletionOutcome::kMissing:
        outcomes.push_back(DeleteOutcome::kNotFound);
        break;
      case store::DeletionOutcome::kStale:
        outcomes.push_back(DeleteOutcome::kConflict);
        break;
    }
  }
  if (!deleted.empty() && !res->Erased && logger_ != nullptr) {
    // The deletes stand; a later checkpoint or rewrite erases what the files still hold.
    logger_->Warn(
        "history.erase_incomplete",
        {{"reason", "a reader kept the checkpoint from completing, or the rewrite failed"},
         {"deleted", static_cast<int64_t>(deleted.size())}});
  }
  if (deleted.empty()) return outcomes;
  if (cache_.reap) cache_.reap();
  gate_.Changed(deleted);
  neighbours_.NotifyObservers("clipboard.deleted", deleted);
  for (const std::string& id : deleted) neighbours_.AuditDeleted(generation, id);
  return outcomes;
}

}  // namespace zuvi::engine
