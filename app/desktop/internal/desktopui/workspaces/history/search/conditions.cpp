#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::search {

bool IsSet(std::string_view value) { return !value.empty() && value != "all"; }

std::vector<std::string> SplitTagIDs(std::string_view tag) {
  std::vector<std::string> out;
  if (!IsSet(tag)) return out;
  while (true) {
    size_t cut = tag.find(kTagSeparator);
    if (std::string_view one = tag.substr(0, cut); !one.empty()) out.emplace_back(one);
    if (cut == std::string_view::npos) break;
    tag.remove_prefix(cut + kTagSeparator.size());
  }
  return out;
}

SearchConditions ConditionsOf(const ViewState& v) {
  const HistoryViewState& h = history::State(v);
  return SearchConditions{.scope = h.nav.Value,
                          .tag = h.tag,
                          .kind = h.kind,
                          .source = h.source,
                          .time_range = h.time_range,
                          .query = h.query,
                          .extension = h.search.extension,
                          .favorite = h.search.favorite};
}

void StoreConditions(ViewState& v, const SearchConditions& c) {
  HistoryViewState& h = history::State(v);
  h.nav.Value = c.scope;
  h.tag = c.tag;
  h.kind = c.kind;
  h.source = c.source;
  h.time_range = c.time_range;
  h.query = c.query;
  h.search.extension = c.extension;
  h.search.favorite = c.favorite;
}

void SetSearchCondition(SearchConditions& c, std::string_view dimension, std::string_view value,
                        const std::vector<SearchCandidate>& offers) {
  if (dimension == "tag") {
    std::vector<std::string> ids = SplitTagIDs(c.tag);
    if (value.empty()) {
      ids.clear();
    } else if (auto it = std::find(ids.begin(), ids.end(), value); it != ids.end()) {
      ids.erase(it);
    } else {
      ids.emplace_back(value);
    }
    c.tag.clear();
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) c.tag += kTagSeparator;
      c.tag += ids[i];
    }
    if (c.scope.starts_with("tag:")) c.scope = "all";
  } else if (dimension == "time") {
    c.time_range = value;
  } else if (dimension == "type") {
    c.kind = value;
    for (const SearchCandidate& o : offers) {
      if (o.dimension == "type" && o.value == value) {
        c.kind = o.label;
        break;
      }
    }
  } else if (dimension == "source") {
    c.source = value;
    if (c.scope.starts_with("device:")) c.scope = "all";
  } else if (dimension == "favorite") {
    c.favorite = value.empty() ? false : !c.favorite;
  } else if (dimension == "extension") {
    c.extension = value;
  }
}

void SetSearchCondition(ViewState& v, std::string_view dimension, std::string_view value) {
  SearchConditions c = ConditionsOf(v);
  SetSearchCondition(c, dimension, value, LiveSearchValues(v));
  StoreConditions(v, c);
}

int ActiveFilterCount(const ViewState& v) {
  const HistoryViewState& h = history::State(v);
  int n = 0;
  if (h.search.favorite && h.nav.Value != "pinned") ++n;
  if (IsSet(h.kind)) ++n;
  if (IsSet(h.source)) ++n;
  n += static_cast<int>(SplitTagIDs(h.tag).size());
  if (IsSet(h.time_range)) ++n;
  if (!h.search.extension.empty()) ++n;
  return n;
}

HistorySearchQuery QueryFor(const ViewState& v, const SearchConditions& c) {
  return BuildHistorySearchQuery(c, v.live->Now());
}

bool CandidateSelected(const ViewState& v, const SearchCandidate& c) {
  const HistoryViewState& h = history::State(v);
  if (c.dimension == "tag") {
    std::vector<std::string> ids = SplitTagIDs(h.tag);
    return std::find(ids.begin(), ids.end(), c.value) != ids.end();
  }
  if (c.dimension == "time") return h.time_range == c.value;
  if (c.dimension == "type") return h.kind == c.label;
  if (c.dimension == "source") return h.source == c.value;
  if (c.dimension == "favorite") return h.search.favorite || h.nav.Value == "pinned";
  if (c.dimension == "extension") return h.search.extension == c.value;
  return false;
}

}  // namespace zuvi::desktopui::search
