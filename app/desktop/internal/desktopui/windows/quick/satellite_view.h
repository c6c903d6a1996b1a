// What the detail satellite beside the panel draws each frame: the action menu of the active
// entry while it is open, else the previewed entry: its picture, or a header line and its text to
// select and copy, or its file list. While it
// draws, the satellite's text measurer is lent to the panel state so that its size is measured
// exactly; a measured size that differs from the current one asks the window code to resize.
//
//   flyout view: SatelliteView(ui, desktopkit::For(dark), state);
//
// Thread safety: UI thread only (inside the satellite window's view function).
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui::quickpanel {

// shadow_margin: the transparent band around the box that its shadow falls into (0: none).
void SatelliteView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, float shadow_margin = 0);

}  // namespace zuvi::desktopui::quickpanel
