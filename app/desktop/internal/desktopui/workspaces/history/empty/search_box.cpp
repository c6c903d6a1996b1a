#include "app/desktop/internal/desktopui/workspaces/history/empty/search_box.h"

#include <string>

#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/relaxations.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::historyempty {

void RefreshSearchBox(ViewState& v, const SearchBoxHooks& h) {
  if (h.refresh) h.refresh(v);
}

void ClearSearch(ViewState& v, const SearchBoxHooks& h) {
  if (h.clear) {
    h.clear(v);
    return;
  }
  SearchConditions c = history::Conditions(v);
  SearchConditions empty;
  bool scoped = c.scope.starts_with(kTagScope) || c.scope.starts_with(kDeviceScope);
  empty.scope = scoped ? "all" : c.scope;
  StoreSearchConditions(v, empty);
  history::State(v).search.start = history::State(v).search.end = 0;
}

void SetSearchCondition(ViewState& v, const SearchBoxHooks& h, std::string_view field,
                        std::string_view value) {
  if (h.set_condition) {
    h.set_condition(v, field, value);
    return;
  }
  SearchConditions c = history::Conditions(v);
  if (field == "type") {
    c.kind = std::string(value);
  } else if (field == "time") {
    c.time_range = std::string(value);
  } else if (field == "source") {
    c.source = std::string(value);
    if (c.scope.starts_with(kDeviceScope)) c.scope = "all";
  } else if (field == "extension") {
    c.extension = std::string(value);
  } else if (field == "favorite") {
    c.favorite = !value.empty();
  }
  StoreSearchConditions(v, c);
}

void ClearAllHistoryFilters(ViewState& v, const SearchBoxHooks& h) {
  ClearSearch(v, h);
  history::State(v).nav.Value = "all";
  if (h.close_filter) h.close_filter(v);
  v.live->read_error.clear();
}

}  // namespace zuvi::desktopui::historyempty
