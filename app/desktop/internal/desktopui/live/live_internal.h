// The live model's operations that its own files call on one another.
//
// Thread safety: UI thread only, except where a comment says otherwise.
#pragma once

#include <string>

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui {

// live_wake.cpp
void StopWake(LiveCore& core);
void ScheduleWake(ViewState& v);
int64_t NextWakeDeadline(const ViewState& v);

// live_browsing.cpp
std::string LiveQueryKey(const ViewState& v);
std::string LiveScopeKey(const ViewState& v);
// What the view searches for: the history workspace's answer (cmd::CurrentHistorySearch), else
// the whole history.
HistorySearchRequest CurrentSearch(const ViewState& v);
// The view's search conditions: the sidebar scope with the history workspace's filters and search
// box.
SearchConditions CurrentSearchConditions(const ViewState& v);
HistorySearchQuery CurrentHistorySearchQuery(const ViewState& v);
void LoadHistory(ViewState& v, bool more);
void BrowseRange(ViewState& v, int first, int last, int count);
// Moves the window to an end of the search and selects the row there (Home and End on the list);
// the load starts at once, or after the one in flight.
void JumpHistory(ViewState& v, HistoryEdge edge);
// Reads again the page whose read failed (page_error), once its retry time has come and the
// window was read anew.
void RetryPage(ViewState& v);
void StartForegroundLoading(LiveState& live);
void StopForegroundLoading(LiveState& live);

// live_search.cpp
void InvalidateSearch(LiveState& live);
void LoadCatalogue(ViewState& v);
void LoadSidebarCounts(ViewState& v);
bool ShowForegroundLoading(const LiveState& live);

// live_details.cpp
void LoadDetail(ViewState& v);
void DropDetail(ViewState& v, const std::string& id);

}  // namespace zuvi::desktopui
