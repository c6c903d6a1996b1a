#include "app/desktop/internal/desktopui/workspaces/history/actionresult/result_actions.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::actionresult {

void CopyHistoryID(ViewState& v, std::string_view id, std::function<void(ViewState&)> on_success) {
  if (id.empty() || !v.live || v.live->busy) return;
  std::shared_ptr<LiveCore> core = v.live->core;
  std::string item(id);
  std::string request = "desktop-" + NewRequestID();
  MutateWithinOnSuccess(
      v,
      [core, item, request](const base::Context& ctx) -> base::Status {
        return core->client->RestoreHistory(ctx, item, request).status;
      },
      kMutationTimeoutMs, std::move(on_success));
}

void FocusHistoryItem(ViewState& v, std::string_view id) {
  if (id.empty() || !v.live) return;
  const std::vector<Entry>& entries = LiveHistoryRows(v).entries;
  bool loaded =
      std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
  if (!loaded) {
    v.live->pending_select_id = std::string(id);
    v.live->next_refresh = 0;
    return;
  }
  SelectEntry(v, id);
  history::State(v).detail_open = true;
  history::State(v).inspector = true;
  history::State(v).list.ScrollTo(id);
}

}  // namespace zuvi::desktopui::actionresult
