#include "app/desktop/internal/desktopui/workspaces/history/favorite.h"

#include <algorithm>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::history {
namespace {

constexpr std::string_view kFavorite = "favorite";

bool IsFavorite(const api::HistoryItem& item) {
  return std::find(item.tags.begin(), item.tags.end(), kFavorite) != item.tags.end();
}

struct Change {
  std::string id;
  api::HistoryUpdate update;
};

}  // namespace

void ToggleFavorites(ViewState& v, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  LiveState& live = *v.live;
  bool all = std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
    auto it = live.items.find(id);
    return it != live.items.end() && IsFavorite(it->second);
  });
  if (live.busy) return;
  std::vector<Change> changes;
  for (const std::string& id : ids) {
    auto it = live.items.find(id);
    if (it == live.items.end()) {
      live.message = "历史已变化。请刷新后重试。";
      ToastWarning(v, Tr(v, live.message), {.ID = "live-message"});
      return;
    }
    const api::HistoryItem& item = it->second;
    if (IsFavorite(item) != all) continue;
    api::HistoryUpdate update;
    update.revision = item.revision;
    update.tags = WithFavoriteTag(item.tags, !all);
    changes.push_back({id, std::move(update)});
  }
  std::shared_ptr<LiveCore> core = live.core;
  MutateWithinOnSuccess(
      v,
      [core, changes = std::move(changes)](const base::Context& ctx) -> base::Status {
        for (const Change& c : changes) {
          ZUVI_RETURN_IF_ERROR(core->client->UpdateHistory(ctx, c.id, c.update).status);
        }
        return {};
      },
      kFavoriteTimeoutMs, nullptr, LiveAsk::kHistoryEdit);
}

void TogglePin(ViewState& v) { ToggleFavorites(v, history::State(v).list.Selection()); }

}  // namespace zuvi::desktopui::history
