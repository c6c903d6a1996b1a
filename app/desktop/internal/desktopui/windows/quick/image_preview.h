// The detail satellite's picture preview: fitted to the satellite, or at its natural size and
// dragged to pan within limits that keep it covering the view; a double click or the size button
// switches between the two. A skeleton shows while the picture loads, the entry's preview error
// when it cannot be shown.
//
// Thread safety: UI thread only (inside the satellite's view function).
#pragma once

#include <utility>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui::quickpanel {

// The pan (the picture centre's offset from the view's) limited so that a picture larger than
// the view keeps covering it and a smaller one does not move.
std::pair<double, double> ClampImagePan(double x, double y, double image_w, double image_h,
                                        double view_w, double view_h);

void ImagePreview(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, const PanelEntry& e);

}  // namespace zuvi::desktopui::quickpanel
