#include "app/desktop/internal/desktopui/workspaces/history/empty/chips.h"

#include <string_view>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/relaxations.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"

namespace zuvi::desktopui::historyempty {
std::vector<ConstraintChip> ActiveConstraintChips(const ViewState& v) {
  const SearchConditions c = history::Conditions(v);
  std::string_view scope = c.scope;
  std::vector<ConstraintChip> out;
  auto add = [&](std::string id, std::string_view field, std::string value,
                 std::string_view dimension, ConditionChange change, bool refresh = true) {
    out.push_back(ConstraintChip{std::move(id), Tr(v, field), std::move(value),
                                 SearchTokenKind(dimension), ChangeOfView(std::move(change)),
                                 refresh});
  };

  if (scope == "pinned") {
    add(
        "scope", "范围", Tr(v, "已收藏"), "favorite", [](SearchConditions& s) { s.scope = "all"; },
        false);
  } else if (scope.starts_with(kTagScope)) {
    std::string id(ScopeTagID(scope));
    add(
        "scope", "范围", TagLabel(v, id), "tag",
        [id](SearchConditions& s) {
          s.tag = TagFilterWithout(s.tag, id);
          s.scope = "all";
        },
        false);
  } else if (scope.starts_with(kDeviceScope)) {
    std::string id(ScopeSourceID(scope));
    add(
        "scope", "范围", history::SourceName(v, id), "source",
        [id](SearchConditions& s) {
          if (s.source == id) s.source.clear();
          s.scope = "all";
        },
        false);
  }
  if (FilterSet(c.kind)) {
    add("kind", "类型", Tr(v, c.kind), "type", [](SearchConditions& s) { s.kind.clear(); });
  }
  if (HasExtraTagFilter(c)) {
    std::string own(ScopeTagID(scope));
    add("tag", "标签", ExtraTagLabels(v, c), "tag", [own](SearchConditions& s) { s.tag = own; });
  }
  if (HasExtraSourceFilter(c)) {
    add("source", "设备", history::SourceName(v, c.source), "source",
        [](SearchConditions& s) { s.source.clear(); });
  }
  if (FilterSet(c.time_range)) {
    add("time", "时间", TimeRangeLabel(v, c.time_range), "time",
        [](SearchConditions& s) { s.time_range.clear(); });
  }
  if (!c.extension.empty()) {
    add("ext", "扩展名", "." + c.extension, "extension",
        [](SearchConditions& s) { s.extension.clear(); });
  }
  if (c.favorite && scope != "pinned") {
    add("favorite", "范围", "★ " + Tr(v, "已收藏"), "favorite",
        [](SearchConditions& s) { s.favorite = false; });
  }
  return out;
}

}  // namespace zuvi::desktopui::historyempty
