// The image grid the list shows while the type filter is pictures: three columns, three visible
// grid rows (two in multi-select), scrolled a whole grid row at a time by the wheel, each cell
// the entry's picture with its order badge when ticked, its source application's badge and the
// number that picks it.
//
//   in the list area, image mode: ImageGrid(ui, kit, state);
//
// Thread safety: UI thread only (inside the panel window's view function).
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui::quickpanel {

inline constexpr float kGridRowHeight = 90;
inline constexpr float kGridWheelStep = 30;

// Grid rows on show: 2 while multi-select is active, else 3.
int GridVisibleRows(const PanelState& s);
// A wheel distance dy over the grid: grid_top moves by round(dy / 30) (half away from zero),
// limited to the grid rows there are, then the panel refreshes.
void ScrollGrid(PanelState& s, float dy);

void ImageGrid(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s);

}  // namespace zuvi::desktopui::quickpanel
