#include "app/desktop/internal/desktopui/live/clear_history.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "internal/localapi/errors.h"

namespace zuvi::desktopui {
namespace {

base::Result<std::vector<api::HistoryDeletion>> Snapshot(const base::Context& ctx,
                                                         const LiveClient& client) {
  std::vector<api::HistoryDeletion> targets;
  std::string cursor;
  while (true) {
    api::HistoryQuery q{.limit = kClearHistoryPageSize, .cursor = cursor};
    api::Reply<api::HistoryPage> page = client.QueryHistory(ctx, q);
    if (!page.ok()) return std::unexpected(page.error());
    for (const api::HistoryItem& item : page->items) targets.push_back({item.id, item.revision});
    if (page->next_cursor.empty()) return targets;
    if (page->next_cursor == cursor) return base::Err("history cursor did not advance");
    cursor = page->next_cursor;
  }
}

// An item that changed since the snapshot: deleted as it is now.
base::Status DeleteChanged(const base::Context& ctx, const LiveClient& client,
                           const std::string& id) {
  api::Reply<api::HistoryItem> now = client.GetHistory(ctx, id);
  if (!now.ok()) return now.status;
  return client.DeleteHistory(ctx, id, now->revision);
}

// One target at its snapshot revision, or as it is now when it changed since.
base::Status DeleteOne(const base::Context& ctx, const LiveClient& client,
                       const api::HistoryDeletion& t) {
  base::Status st = client.DeleteHistory(ctx, t.id, t.revision);
  if (st || api::ReasonOf(st) != "conflict") return st;
  return DeleteChanged(ctx, client, t.id);
}

// The batch one delete at a time, up to the first item that fails (other than by being gone).
base::Result<size_t> DeleteEach(const base::Context& ctx, const LiveClient& client,
                                std::span<const api::HistoryDeletion> batch, int& deleted) {
  for (const api::HistoryDeletion& t : batch) {
    base::Status st = DeleteOne(ctx, client, t);
    if (!st && api::ReasonOf(st) != "not_found") return std::unexpected(st.error());
    ++deleted;
  }
  return batch.size();
}

// The service's answer to one batch, read to its end even when ctx ends meanwhile (within ctx's
// deadline): the service commits a batch it has begun whatever becomes of the request, so an
// answer given up on would leave the items it deleted out of the count.
api::Reply<api::HistoryDeletionOutcomes> AwaitBatch(const base::Context& ctx,
                                                    const LiveClient& client,
                                                    const api::HistoryDeletions& batch) {
  const std::optional<int64_t> deadline = ctx.Deadline();
  if (!deadline) return client.DeleteHistoryItems(base::WithoutCancel(ctx), batch);
  auto [bounded, cancel] = base::WithDeadline(base::WithoutCancel(ctx), *deadline);
  api::Reply<api::HistoryDeletionOutcomes> reply = client.DeleteHistoryItems(bounded, batch);
  cancel();
  return reply;
}

// Deletes targets[first, first + count) in one batch up to its first changed item, which is then
// deleted at its new revision. Adds each item done to deleted (an item already gone counts as
// done); gives the number of targets the batch got through, or the failure that ends the clear.
// A batch the service refused as a whole deleted nothing: it goes again one delete at a time, so
// that the clear gets as far as the item that fails and no further.
base::Result<size_t> DeleteBatch(const base::Context& ctx, const LiveClient& client,
                                 const std::vector<api::HistoryDeletion>& targets, size_t first,
                                 size_t count, int& deleted) {
  const std::span<const api::HistoryDeletion> items(targets.data() + first, count);
  api::HistoryDeletions batch;
  batch.items.assign(items.begin(), items.end());
  api::Reply<api::HistoryDeletionOutcomes> reply = AwaitBatch(ctx, client, batch);
  if (!reply.ok()) {
    if (ctx.Done()) return std::unexpected(reply.error());
    return DeleteEach(ctx, client, items, deleted);
  }
  const std::vector<std::string>& outcomes = reply->outcomes;
  if (outcomes.empty() || outcomes.size() > count) {
    return base::Err("the service answered " + std::to_string(outcomes.size()) +
                     " outcomes for a batch of " + std::to_string(count) + " items");
  }
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const std::string& o = outcomes[i];
    if (o == "conflict" && i + 1 == outcomes.size()) {
      // A clear that ended meanwhile leaves the changed item; the items before it are counted.
      if (ctx.Done()) return i;
      base::Status st = DeleteChanged(ctx, client, targets[first + i].id);
      if (!st && api::ReasonOf(st) != "not_found") return std::unexpected(st.error());
    } else if (o != "deleted" && o != "not_found") {
      return base::Err("the service answered the outcome \"" + o + "\" for item " +
                       std::to_string(i + 1) + " of a batch");
    }
    ++deleted;
  }
  return outcomes.size();
}

}  // namespace

ClearOutcome ClearHistorySnapshot(const base::Context& ctx, const LiveClient& client,
                                  size_t batch_size) {
  ClearOutcome out;
  base::Result<std::vector<api::HistoryDeletion>> targets = Snapshot(ctx, client);
  if (!targets) {
    out.error = targets.error();
    return out;
  }
  out.total = static_cast<int>(targets->size());
  batch_size = std::max<size_t>(batch_size, 1);
  for (size_t next = 0; next < targets->size();) {
    if (ctx.Done()) {
      out.error = ctx.Err().error();
      return out;
    }
    const size_t count = std::min(batch_size, targets->size() - next);
    base::Result<size_t> done = DeleteBatch(ctx, client, *targets, next, count, out.deleted);
    if (!done) {
      out.error = done.error();
      return out;
    }
    next += *done;
  }
  return out;
}

void ClearAllHistory(ViewState& v) {
  if (!v.live || v.live->busy || v.live->clearing_history) return;
  LiveState& live = *v.live;
  live.clearing_history = true;
  StartBusy(live);
  std::shared_ptr<LiveCore> core = live.core;
  Job job = [core](const base::Context& ctx) -> Apply {
    ClearOutcome out = ClearHistorySnapshot(ctx, *core->client);
    return [out](ViewState& view) {
      LiveState& l = *view.live;
      l.clearing_history = false;
      EndBusy(l);
      l.history_invalid = true;
      l.next_refresh = 0;
      if (out.deleted > 0) ++l.history_cleared;
      vadorir::ToastOptions o{.ID = "history-clear"};
      if (out.error && out.total > 0) {
        view.toasts.Error(TrFormat(view, "清空历史失败。已处理 %d/%d 条，请重试。",
                                   {std::to_string(out.deleted), std::to_string(out.total)}),
                          std::move(o));
      } else if (out.error) {
        view.toasts.Error(Tr(view, "无法清空历史。请重试。"), std::move(o));
      } else if (out.total > 0) {
        view.toasts.Success(TrFormat(view, "已删除 %d 条历史记录。", std::to_string(out.deleted)),
                            std::move(o));
      } else {
        view.toasts.Info(Tr(view, "没有可清空的历史记录。"), std::move(o));
      }
    };
  };
  if (EnqueueWithin(live, std::move(job), kClearHistoryTimeoutMs)) return;
  live.clearing_history = false;
  EndBusy(live);
}

}  // namespace zuvi::desktopui
