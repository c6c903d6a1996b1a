// The commands and queries the history workspace answers for the rest of the window and the live
// model (the history ones of desktopui/commands.h), on its own state.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/commands.h"
#include "app/desktop/internal/desktopui/search_query.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// What the search box and the filters ask for (the answer of cmd::CurrentHistorySearch).
HistorySearch Search(const ViewState& v);
// Those conditions with the window's sidebar scope.
SearchConditions Conditions(const ViewState& v);

// Registers the history workspace's handlers in v.commands, replacing any before.
void InstallHistoryCommands(ViewState& v);

}  // namespace zuvi::desktopui::history
