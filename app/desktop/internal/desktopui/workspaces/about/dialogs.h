// The about page's two dialogs, drawn over every page of the window so that one opened by a late
// check outcome still shows: the alpha channel warning and the manual update instructions.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspace.h"
#include "gui/ui.h"

namespace zuvi::desktopui::about {

void AboutDialogs(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit);
// The overlay "about": the dialogs, modal while either is open.
Overlay AboutOverlay();

}  // namespace zuvi::desktopui::about
