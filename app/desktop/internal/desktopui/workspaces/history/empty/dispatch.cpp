#include "app/desktop/internal/desktopui/workspaces/history/empty/dispatch.h"

#include <string_view>

#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"

namespace zuvi::desktopui::historyempty {

EmptyPageChoice ChooseEmptyPage(const ViewState& v) {
  SearchConditions c = history::Conditions(v);
  std::string_view scope = c.scope;
  if (IsSearchUnavailableState(c, v.live->read_error)) return {EmptyPage::kSearchUnavailable, ""};
  if (HasActiveSearchOrFilter(c)) return {EmptyPage::kNoResults, ""};
  if (scope == "pinned") return {EmptyPage::kPinned, ""};
  if (scope.starts_with(kTagScope)) return {EmptyPage::kTag, std::string(ScopeTagID(scope))};
  if (scope.starts_with(kDeviceScope)) {
    return {EmptyPage::kDevice, std::string(ScopeSourceID(scope))};
  }
  return {EmptyPage::kFreshHistory, ""};
}

HistoryCount TotalHistoryCount(const ViewState& v) {
  auto [count, known] = CountFor(*v.live, AllHistoryQuery());
  if (known) return {static_cast<int64_t>(count), true};
  SearchConditions c = history::Conditions(v);
  if (c.scope == "all" && !HasActiveSearchOrFilter(c) && v.live->loaded) {
    return {static_cast<int64_t>(LiveHistoryRows(v).entries.size()), true};
  }
  return {};
}

}  // namespace zuvi::desktopui::historyempty
