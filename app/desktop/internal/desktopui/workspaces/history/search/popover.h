// The filter popover of the history search: the active conditions as removable tokens and every
// common condition as a chip in five sections (quick filter, content type, source device, tags,
// time range), each chip with the number of items the view would show with it set.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/field_look.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::search {

// The source chips as (value, label): the known devices, then the catalogue's other sources.
std::vector<std::pair<std::string, std::string>> FilterPopoverSources(const ViewState& v);
// The view's query with one condition set; nothing is toggled off, so an active condition's trial
// is the current view.
HistorySearchQuery FilterPopoverTrialQuery(const ViewState& v, std::string_view dimension,
                                           std::string_view value);
// The trial queries of every chip, in chip order.
std::vector<HistorySearchQuery> FilterPopoverProspectiveQueries(const ViewState& v);

// Draws the popover's content; tokens are the condition tokens the search field hands over.
void FilterPopover(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                   const std::vector<desktopkit::SearchFieldToken>& tokens);

}  // namespace zuvi::desktopui::search
