#include "app/desktop/internal/desktopui/workspaces/history/narrowing.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "base/text.h"

namespace zuvi::desktopui::history {
namespace {

bool Set(std::string_view value) { return !value.empty() && value != "all"; }

}  // namespace

bool HasExtraTagFilter(const ViewState& v) {
  const std::string& tag = history::State(v).tag;
  if (!Set(tag)) return false;
  std::vector<std::string_view> parts;
  std::string_view rest = tag;
  while (true) {
    size_t sep = rest.find('\x1f');
    parts.push_back(rest.substr(0, sep));
    if (sep == std::string_view::npos) break;
    rest = rest.substr(sep + 1);
  }
  std::string_view scope = history::State(v).nav.Value;
  if (!scope.starts_with(kTagScope) || parts.size() >= 2) return true;
  return parts.front() != scope.substr(kTagScope.size());
}

bool HasExtraSourceFilter(const ViewState& v) {
  if (!Set(history::State(v).source)) return false;
  std::string_view scope = history::State(v).nav.Value;
  if (!scope.starts_with(kDeviceScope)) return true;
  return history::State(v).source != scope.substr(kDeviceScope.size());
}

bool HasActiveSearchOrFilter(const ViewState& v) {
  const HistoryViewState& h = history::State(v);
  return !base::TrimSpace(h.query).empty() || Set(h.kind) || Set(h.time_range) ||
         !h.search.extension.empty() || (h.search.favorite && h.nav.Value != "pinned") ||
         HasExtraTagFilter(v) || HasExtraSourceFilter(v);
}

bool KindUnsearchable(const ViewState& v) {
  return history::State(v).kind == "代码" || history::State(v).kind == "链接";
}

bool IsSearchUnavailableState(const ViewState& v) {
  if (KindUnsearchable(v)) return true;
  return v.live && !v.live->read_error.empty() && HasActiveSearchOrFilter(v);
}

std::string HistoryHeadingTitle(const ViewState& v) {
  std::string_view scope = history::State(v).nav.Value;
  if (scope == "pinned") return Tr(v, "已收藏");
  if (scope.starts_with(kTagScope)) return TagLabel(v, scope.substr(kTagScope.size()));
  if (scope.starts_with(kDeviceScope)) return SourceName(v, scope.substr(kDeviceScope.size()));
  return Tr(v, "全部");
}

}  // namespace zuvi::desktopui::history
