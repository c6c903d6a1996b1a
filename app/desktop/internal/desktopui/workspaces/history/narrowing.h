// Whether the history page is narrowed beyond its sidebar scope, whether it cannot be searched,
// and the heading of its scope; computed from the view state each time they are asked.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// The sidebar scopes that carry an ID after their prefix.
inline constexpr std::string_view kTagScope = "tag:";
inline constexpr std::string_view kDeviceScope = "device:";

bool HasExtraTagFilter(const ViewState& v);
bool HasExtraSourceFilter(const ViewState& v);
bool HasActiveSearchOrFilter(const ViewState& v);
bool IsSearchUnavailableState(const ViewState& v);
// The kind filters the page shows no entries for.
bool KindUnsearchable(const ViewState& v);
std::string HistoryHeadingTitle(const ViewState& v);

}  // namespace zuvi::desktopui::history
