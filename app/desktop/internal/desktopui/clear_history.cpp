#include "app/desktop/internal/desktopui/clear_history.h"

#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live.h"
#include "app/desktop/internal/desktopui/live_internal.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "internal/localapi/errors.h"

namespace zuvi::desktopui {
namespace {

struct Target {
  std::string id;
  uint64_t revision = 0;
};

base::Result<std::vector<Target>> Snapshot(const base::Context& ctx, const LiveClient& client) {
  std::vector<Target> targets;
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

base::Status DeleteOne(const base::Context& ctx, const LiveClient& client, const Target& t) {
  base::Status st = client.DeleteHistory(ctx, t.id, t.revision);
  if (st || api::ReasonOf(st) != "conflict") return st;
  // Changed since the snapshot: delete what it is now.
  api::Reply<api::HistoryItem> now = client.GetHistory(ctx, t.id);
  if (!now.ok()) return now.status;
  return client.DeleteHistory(ctx, t.id, now->revision);
}

}  // namespace

ClearOutcome ClearHistorySnapshot(const base::Context& ctx, const LiveClient& client) {
  ClearOutcome out;
  base::Result<std::vector<Target>> targets = Snapshot(ctx, client);
  if (!targets) {
    out.error = targets.error();
    return out;
  }
  out.total = static_cast<int>(targets->size());
  for (const Target& t : *targets) {
    base::Status st = DeleteOne(ctx, client, t);
    if (!st && api::ReasonOf(st) != "not_found") {
      out.error = st.error();
      return out;
    }
    ++out.deleted;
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
