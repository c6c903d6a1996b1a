// The search field of the history toolbar: the kit's token search field bound to the search
// model, its suggestions with the number of items each would leave, the feedback line, the filter
// popover, and the narrow toolbar's collapsed button and takeover.
//
//   search::HistorySearch(ui, v, kit, compact, narrow);  // once per frame, keyed "search"
//
// Thread safety: UI thread only. Counts are asked of the live model, which fetches them on its own
// task; they show once they have arrived.
#pragma once

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/field_look.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::search {

// The suggestion rows of the current options, and the trial query of each (what picking it
// would show), in the same order.
struct Suggestions {
  std::vector<desktopkit::SearchSuggestion> rows;
  std::vector<HistorySearchQuery> queries;
};
Suggestions SuggestionRows(const ViewState& v);

// The line under the suggestions while an operator word is under the cursor; empty otherwise.
std::string FeedbackLine(const ViewState& v);
// The collapsed button's tooltip when the search holds text or conditions; empty otherwise.
std::string CollapsedTooltip(const ViewState& v);

void HistorySearch(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, bool compact,
                   bool narrow);

// The search shortcut: the field (in a narrow toolbar, its takeover) takes the focus on the next
// frame, and the filter popover closes.
void FocusSearch(ViewState& v);

}  // namespace zuvi::desktopui::search
