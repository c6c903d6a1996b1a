// The window's selection: the one history entry the details are read for. The live model keeps it
// (it moves it when a new result or an emptied window leaves it behind); the history workspace's
// list follows each move through cmd::SelectHistoryItem.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/entry.h"

namespace zuvi::desktopui {

struct ViewState;

// The selected entry's ID; empty for none and in a view without the live model.
const std::string& SelectedID(const ViewState& v);
// Selects one history entry, the history list following (cmd::SelectHistoryItem); an empty ID
// empties the selection.
void SelectEntry(ViewState& v, std::string_view id);
// Moves the selection without telling the history workspace: for its own list, which has
// selected the row itself. Does nothing in a view without the live model.
void SetSelectedID(ViewState& v, std::string_view id);
// The row the selection moves to when the rows of `removed` go: when the selected row is among
// them, the first row after it that stays, else the last one before it that stays; empty when
// the selection stays where it is or no row is left.
std::string SelectionAfterRemoving(const ViewState& v, const std::vector<std::string>& removed);
// The selected row, else the retained selection when it has the selected ID, else nullptr.
const Entry* Current(const ViewState& v);
Entry* Current(ViewState& v);

}  // namespace zuvi::desktopui
