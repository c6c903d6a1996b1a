#include "app/desktop/internal/desktopui/workspaces/history/empty/sample.h"

#include <memory>
#include <string>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::historyempty {

void TrySampleCopy(ViewState& v, const SearchBoxHooks& hooks) {
  std::string text = Tr(v, "让每一次复制更有用 — Zuvi 示例文本");
  LiveState& live = *v.live;
  if (live.busy) return;
  StartBusy(live);
  api::SubmitInput in;
  in.request_id = NewRequestID();
  in.snapshot.parts.push_back(
      clip::Part{.format = "text/plain", .data = std::vector<uint8_t>(text.begin(), text.end())});
  std::shared_ptr<LiveCore> core = live.core;
  core->tasks.Spawn([core, in = std::move(in), hooks] {
    auto [ctx, cancel] = base::WithTimeout(core->ctx, kSampleTimeoutMs);
    api::Reply<api::SubmissionResult> r = core->client->Submit(ctx, in);
    cancel();
    auto done = [ok = r.ok(), history_id = r.value.history_id, hooks](HistoryViewState& h,
                                                                      ViewState& view) {
      LiveState& l = *view.live;
      EndBusy(l);
      if (!ok) {
        l.message = "无法创建示例内容，请稍后重试。";
        vadorir::ToastOptions o;
        o.ID = "live-message";
        view.toasts.Error(Tr(view, l.message), std::move(o));
        return;
      }
      ClearSearch(view, hooks);
      h.nav.Value = "all";
      if (hooks.close_filter) hooks.close_filter(view);
      l.read_error.clear();
      if (!history_id.empty()) l.pending_select_id = history_id;
      l.history_invalid = true;
      l.next_refresh = 0;
    };
    core->Post(core->ctx, ApplyTo<HistoryViewState>(std::move(done)));
  });
}

}  // namespace zuvi::desktopui::historyempty
