// The search conditions of the history view as one record: reading them out of the view and back,
// setting one condition (with the toggles of tags and favourites and the sidebar hand-over),
// counting them, and the history query a variant of them would show.
//
// Thread safety: UI thread only (the view's functions); the record functions are pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/live/search_words.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::search {

inline constexpr std::string_view kTagSeparator = "\x1f";

// The selected tag IDs of a tag condition; none for "" and "all".
std::vector<std::string> SplitTagIDs(std::string_view tag);
// A condition value that means something (neither empty nor "all").
bool IsSet(std::string_view value);

SearchConditions ConditionsOf(const ViewState& v);
void StoreConditions(ViewState& v, const SearchConditions& c);

// Sets, toggles or clears one condition of c. offers are the view's search values: a type given
// by its value is stored as its offer's label. A tag or source condition takes over from a
// "tag:" or "device:" sidebar selection, which becomes "all". Unknown dimensions do nothing.
void SetSearchCondition(SearchConditions& c, std::string_view dimension, std::string_view value,
                        const std::vector<SearchCandidate>& offers);
void SetSearchCondition(ViewState& v, std::string_view dimension, std::string_view value);

// The number of active conditions: favourites outside the "pinned" sidebar, the type, the source,
// each selected tag, the time and the extension.
int ActiveFilterCount(const ViewState& v);

// The history query the view would show with conditions c.
HistorySearchQuery QueryFor(const ViewState& v, const SearchConditions& c);

// Whether the candidate's condition is already active in the view.
bool CandidateSelected(const ViewState& v, const SearchCandidate& c);

}  // namespace zuvi::desktopui::search
