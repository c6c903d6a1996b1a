// One card of the grouped card grid: the item's kind tile, its title with the search terms
// marked, and its subtitle, drawn selected, hovered or at rest. A click makes the card the current
// item, selects it alone and makes it the anchor of later Shift ranges; a double click activates
// it; the hovered card's ID becomes the grid state's hover for the frame.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopkit/grid_grouped.h"

namespace zuvi::desktopkit {

gui::El GridCard(const Kit& kit, gui::Ui& ui, ListState& state, int index, float height,
                 const GridItem& item);

}  // namespace zuvi::desktopkit
