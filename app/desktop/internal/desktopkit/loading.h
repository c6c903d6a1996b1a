// Loading indicators of the desktop kit: the indeterminate hairline along the bottom edge of a
// toolbar or search row, and the shimmering placeholder of an image that is still loading.
//
// Both keep no state of their own beyond the hairline's fade: their phase comes from the frame
// time, so every indicator on screen moves in step. They ask for frames only while they move.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

// Adds the hairline to the element being built (absolutely placed along its bottom edge). Call it
// every frame with the current busy flag, also while not busy, so that it can fade out.
void TopHairlineProgress(const Kit& kit, gui::Ui& ui, bool busy);
// A loading placeholder with a moving sheen; the caller sizes the returned box.
gui::El ShimmerBox(const Kit& kit, gui::Ui& ui, float radius, gui::Key key = {});

}  // namespace zuvi::desktopkit
