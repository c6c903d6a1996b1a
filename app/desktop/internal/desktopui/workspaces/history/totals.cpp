#include "app/desktop/internal/desktopui/workspaces/history/totals.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::history {
namespace {

// Rows of the search lie before the window (it was moved on) or after it (more can be paged in).
bool MoreBefore(const ViewState& v) { return v.live && v.live->window_offset > 0; }
bool MoreAfter(const ViewState& v) { return v.live && !v.live->cursor.empty(); }

// The count of q when the service gave it; at least `loaded`, which the window holds.
std::optional<int64_t> Counted(const ViewState& v, const std::optional<HistorySearchQuery>& q,
                               int64_t loaded) {
  if (!q || !v.live) return std::nullopt;
  auto [n, known] = CountFor(*v.live, *q);
  if (!known) return std::nullopt;
  return std::max(static_cast<int64_t>(n), loaded);
}

// The search the rows on the page belong to: while another runs, they are still its rows.
HistorySearchQuery ShownQuery(const ViewState& v) {
  if (v.live && v.live->loaded && !v.live->displayed_key.empty()) return v.live->displayed_query;
  return CurrentHistorySearchQuery(v);
}

}  // namespace

std::vector<HistorySearchQuery> HeadingCountQueries(const ViewState& v,
                                                    const std::vector<Entry>& entries) {
  const HistorySearchQuery search = ShownQuery(v);
  std::vector<HistorySearchQuery> out{search};
  if (entries.empty()) return out;
  auto add_day = [&](int64_t at) {
    if (std::optional<HistorySearchQuery> day = WithinDay(search, at)) out.push_back(*day);
  };
  if (MoreBefore(v)) add_day(entries.front().created_at);
  if (MoreAfter(v)) add_day(entries.back().created_at);
  return out;
}

std::string HistoryTotal(const ViewState& v, size_t shown) {
  // The window's rows and those before it, which it was moved past.
  const int64_t loaded = static_cast<int64_t>(shown) + (v.live ? v.live->window_offset : 0);
  if (std::optional<int64_t> n = Counted(v, ShownQuery(v), loaded)) {
    return std::to_string(*n);
  }
  return std::to_string(loaded) + (MoreBefore(v) || MoreAfter(v) ? "+" : "");
}

std::string GroupTotal(const ViewState& v, int64_t loaded, int64_t day_ms, bool edge) {
  if (!edge) return TrCount(v, "%d 项", loaded);
  if (std::optional<int64_t> n = Counted(v, WithinDay(ShownQuery(v), day_ms), loaded)) {
    return TrCount(v, "%d 项", *n);
  }
  return TrFormat(v, "%d 项", std::to_string(loaded) + "+");
}

}  // namespace zuvi::desktopui::history
