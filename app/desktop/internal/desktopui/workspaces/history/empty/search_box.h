// What the empty pages ask of the history search box, which the search field lends them. Without
// a lent hook the pages change the view's conditions themselves, which the box reads on its next
// frame.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string_view>

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::historyempty {

struct SearchBoxHooks {
  // Brings the box in line with the view's conditions.
  std::function<void(ViewState&)> refresh;
  // Resets every search condition and empties the box.
  std::function<void(ViewState&)> clear;
  // Sets one condition as a suggestion of the box would ("type", "time", "source", ...).
  std::function<void(ViewState&, std::string_view field, std::string_view value)> set_condition;
  // Closes the search bar's filter popover.
  std::function<void(ViewState&)> close_filter;
};

void RefreshSearchBox(ViewState& v, const SearchBoxHooks& h);
// Every condition emptied; a tag or device scope falls back to "all", favourites stay.
void ClearSearch(ViewState& v, const SearchBoxHooks& h);
void SetSearchCondition(ViewState& v, const SearchBoxHooks& h, std::string_view field,
                        std::string_view value);
// The search cleared, the scope "all", the filter popover closed and the read error forgotten.
void ClearAllHistoryFilters(ViewState& v, const SearchBoxHooks& h);

}  // namespace zuvi::desktopui::historyempty
