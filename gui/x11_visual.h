// Finding an X11 visual with an alpha channel, which per-pixel transparent windows need. Kept
// apart from the SDL host so Xlib's macros never meet our own names.
//
// Thread safety: any thread; opens and closes its own display connection.
#pragma once

#include <optional>

namespace zuvi::gui {

// The id of a 32-bit TrueColor visual on the default screen of $DISPLAY; none when there is no
// display or no such visual.
std::optional<unsigned long> FindArgbVisual();

}  // namespace zuvi::gui
