// A view state with a live model that runs nothing: a manual clock and no client, for the empty
// pages' tests.
#pragma once

#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "base/clock.h"

namespace zuvi::desktopui::historyempty::testing {

inline constexpr int64_t kNowMs = 1'700'000'000'000;

struct IdleView {
  IdleView() {
    history::State(v).nav.Value = "all";
    v.live = std::make_unique<LiveState>();
    history::InstallHistoryCommands(v);
    v.live->core = std::make_shared<LiveCore>(base::WithCancel(base::Context::Background(clock)),
                                              nullptr, clock);
    v.live->history_rows.tags = BuiltinTags();
  }
  ~IdleView() { v.live->core->cancel(); }
  void AddTag(std::string id, std::string name) {
    v.live->history_rows.tags.push_back(TagInfo{.id = std::move(id), .name = std::move(name)});
  }
  // Caches a count for the search the conditions give.
  void Count(const SearchConditions& c, uint64_t n) {
    v.live->counts[SearchQueryKey(BuildHistorySearchQuery(c, kNowMs))] = n;
  }

  base::ManualClock clock{kNowMs};
  ViewState v;
};

}  // namespace zuvi::desktopui::historyempty::testing
