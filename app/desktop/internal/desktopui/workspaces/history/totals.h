// The totals the history page's headings show: beside the title, the number of items the search
// finds, and beside each day group, the number of that day's. Both are the service's counts: the
// page holds a window of at most 500 rows, which tells only how many at least while more of the
// history lies before or after it.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/live/search_query.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// The queries whose counts the headings show for the rows on the page: their search, and
// the days of the first and the last group where the window does not reach the history's ends.
std::vector<HistorySearchQuery> HeadingCountQueries(const ViewState& v,
                                                    const std::vector<Entry>& entries);
// Beside the title: the service's count of the search the rows belong to; before it is known, the
// number shown, followed by "+" while more of the history can be paged in.
std::string HistoryTotal(const ViewState& v, size_t shown);
// Beside a day group of `loaded` rows, the day's of day_ms: "%d 项" with the service's count
// when the window may cut the group (edge), else with the rows.
std::string GroupTotal(const ViewState& v, int64_t loaded, int64_t day_ms, bool edge);

}  // namespace zuvi::desktopui::history
