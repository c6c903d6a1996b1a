// Scroll containers of the desktop kit whose scrollbar shows only while the content moves: it
// appears with a change of either offset and goes 600 ms after the last one. The grouped list and
// the card grid put the same behaviour on their own scroll elements.
//
// The offsets last seen and the moment the bar hides are element-local state of the scroll
// element, so a container rebuilt under a new identity starts hidden again.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <cstdint>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

inline constexpr int64_t kScrollIndicatorMs = 600;

// A framework scroll container with the show-while-scrolling bar.
gui::El Scroll(const Kit& kit, gui::Ui& ui, gui::Key key = {});
// Puts the show-while-scrolling bar on any scroll element (after it is built this frame).
gui::El& ScrollingIndicator(gui::Ui& ui, gui::El& scroll);

}  // namespace zuvi::desktopkit
