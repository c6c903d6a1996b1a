// The multi satellite: what the detail satellite shows while entries are ticked and no action
// menu is open. A header with the count, the queue of ticked entries in merge order (drag a row
// onto another to move it there, remove one, reverse them all), the merge box with the separator
// chips and the merged preview or the reason the selection cannot be merged, and a footer with
// the count and the merge-and-paste, merge-and-copy and float actions in one to three rows.
//
//   inside the satellite's root: MultiSatelliteView(ui, kit, state);
//
// Thread safety: UI thread only (inside the satellite window's view function).
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui::quickpanel {

void MultiSatelliteView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s);

// An entry's title on one line: line feeds and carriage returns become blanks.
std::string OneLineTitle(std::string_view title);

}  // namespace zuvi::desktopui::quickpanel
