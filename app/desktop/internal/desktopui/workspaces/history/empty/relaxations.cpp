#include "app/desktop/internal/desktopui/workspaces/history/empty/relaxations.h"

#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "base/text.h"

namespace zuvi::desktopui::historyempty {
namespace {

// Search text longer than this many code points is cut in the "query" label.
constexpr size_t kQueryLabelLimit = 16;

std::string ScopeName(const ViewState& v, std::string_view scope) {
  if (scope.starts_with(kTagScope)) {
    return TrFormat(v, "标签「%s」", TagLabel(v, ScopeTagID(scope)));
  }
  if (scope.starts_with(kDeviceScope)) {
    return TrFormat(v, "设备「%s」", history::SourceName(v, ScopeSourceID(scope)));
  }
  return Tr(v, "已收藏");
}

}  // namespace

std::string ExtraTagLabels(const ViewState& v, const SearchConditions& c) {
  std::string_view own = ScopeTagID(c.scope);
  bool tag_scope = std::string_view(c.scope).starts_with(kTagScope);
  std::string out;
  for (std::string_view part : TagFilterParts(c.tag)) {
    if (tag_scope && part == own) continue;
    if (!out.empty()) out += ", ";
    out += TagLabel(v, part);
  }
  return out;
}

std::function<void(ViewState&)> ChangeOfView(ConditionChange change) {
  return [change = std::move(change)](ViewState& v) {
    SearchConditions c = history::Conditions(v);
    change(c);
    StoreSearchConditions(v, c);
  };
}

void StoreSearchConditions(ViewState& v, const SearchConditions& c) {
  history::State(v).nav.Value = c.scope;
  HistoryViewState& h = history::State(v);
  h.tag = c.tag;
  h.kind = c.kind;
  h.source = c.source;
  h.time_range = c.time_range;
  h.query = c.query;
  h.search.extension = c.extension;
  h.search.favorite = c.favorite;
}

int64_t CandidateMatchCount(const ViewState& v, const SearchConditions& c) {
  const LiveState& live = *v.live;
  auto it = live.counts.find(SearchQueryKey(BuildHistorySearchQuery(c, live.Now())));
  return it == live.counts.end() ? 0 : static_cast<int64_t>(it->second);
}

std::string TimeRangeLabel(const ViewState& v, std::string_view value) {
  for (const SearchCandidate& s : LiveSearchValues(v)) {
    if (s.dimension == "time" && s.value == value) return Tr(v, s.label);
  }
  return std::string(value);
}

std::vector<Relaxation> BuildRelaxationCandidates(const ViewState& v) {
  const SearchConditions now = history::Conditions(v);
  std::vector<Relaxation> out;
  auto add = [&](std::string id, std::string label, ConditionChange change) {
    Relaxation r;
    r.id = std::move(id);
    r.label = std::move(label);
    r.conditions = now;
    change(r.conditions);
    r.query = BuildHistorySearchQuery(r.conditions, v.live->Now());
    r.count = CandidateMatchCount(v, r.conditions);
    if (r.id == "query") {
      // The cursor goes with the text it pointed into.
      r.apply = [apply = ChangeOfView(std::move(change))](ViewState& view) {
        apply(view);
        history::State(view).search.start = history::State(view).search.end = 0;
      };
    } else {
      r.apply = ChangeOfView(std::move(change));
    }
    out.push_back(std::move(r));
  };

  if (now.scope != "all") {
    // Leaving a tag or device scope also drops that tag or device from the filters.
    std::string tag_id(ScopeTagID(now.scope)), source_id(ScopeSourceID(now.scope));
    bool tag_scope = std::string_view(now.scope).starts_with(kTagScope);
    bool device_scope = std::string_view(now.scope).starts_with(kDeviceScope);
    add("scope", TrFormat(v, "在「全部项目」中查找（退出%s）", ScopeName(v, now.scope)),
        [tag_id, source_id, tag_scope, device_scope](SearchConditions& c) {
          if (tag_scope) c.tag = TagFilterWithout(c.tag, tag_id);
          if (device_scope && c.source == source_id) c.source.clear();
          c.scope = "all";
        });
  }
  if (FilterSet(now.time_range)) {
    add("time", TrFormat(v, "移除时间限制「%s」", TimeRangeLabel(v, now.time_range)),
        [](SearchConditions& c) { c.time_range.clear(); });
  }
  if (FilterSet(now.kind)) {
    add("type", TrFormat(v, "不限内容类型（移除「%s」）", Tr(v, now.kind)),
        [](SearchConditions& c) { c.kind.clear(); });
  }
  if (HasExtraSourceFilter(now)) {
    add("source", TrFormat(v, "不限来源设备（移除「%s」）", history::SourceName(v, now.source)),
        [](SearchConditions& c) { c.source.clear(); });
  }
  if (HasExtraTagFilter(now)) {
    std::string own(ScopeTagID(now.scope));
    add("tag", TrFormat(v, "移除标签「%s」", ExtraTagLabels(v, now)),
        [own](SearchConditions& c) { c.tag = own; });
  }
  if (!now.extension.empty()) {
    add("extension", TrFormat(v, "移除扩展名「%s」", "." + now.extension),
        [](SearchConditions& c) { c.extension.clear(); });
  }
  bool favorite_filter = now.favorite && now.scope != "pinned";
  if (favorite_filter) {
    add("favorite", Tr(v, "移除「仅看已收藏」限制"),
        [](SearchConditions& c) { c.favorite = false; });
  }
  std::string_view text = base::TrimSpace(now.query);
  bool filter_stays = !now.kind.empty() || !now.time_range.empty() || !now.extension.empty() ||
                      favorite_filter || HasExtraSourceFilter(now) || HasExtraTagFilter(now);
  if (!text.empty() && filter_stays) {
    add("query", TrFormat(v, "清除关键词 “%s”，仅保留筛选条件", Abbreviate(text, kQueryLabelLimit)),
        [](SearchConditions& c) { c.query.clear(); });
  }
  return out;
}

std::vector<Relaxation> ActiveRelaxations(const ViewState& v) {
  std::vector<Relaxation> out;
  for (Relaxation& r : BuildRelaxationCandidates(v)) {
    if (r.count <= 0) continue;
    out.push_back(std::move(r));
    if (out.size() == kMaxActiveRelaxations) break;
  }
  return out;
}

bool WantsRelaxationCounts(const ViewState& v) {
  SearchConditions c = history::Conditions(v);
  return LiveHistoryRows(v).entries.empty() && !v.live->foreground_loading &&
         HasActiveSearchOrFilter(c) && !KindUnsearchable(c) && v.live->read_error.empty();
}

std::vector<HistorySearchQuery> SearchRelaxationQueries(const ViewState& v) {
  SearchConditions c = history::Conditions(v);
  if (!HasActiveSearchOrFilter(c) || KindUnsearchable(c)) return {};
  std::vector<HistorySearchQuery> out;
  for (Relaxation& r : BuildRelaxationCandidates(v)) out.push_back(std::move(r.query));
  return out;
}

}  // namespace zuvi::desktopui::historyempty
