// Finding an X11 visual with an alpha channel, which per-pixel transparent windows need, and
// whether a compositing manager makes their transparency show. Kept
// apart from the SDL host so Xlib's macros never meet our own names.
//
// Thread safety: any thread; opens and closes its own display connection.
#pragma once

#include <optional>

namespace zuvi::gui {

// The id of a 32-bit TrueColor visual on the default screen of $DISPLAY; none when there is no
// display or no such visual.
std::optional<unsigned long> FindArgbVisual();

// Whether a compositing manager runs on the default screen of $DISPLAY (it owns the screen's
// _NET_WM_CM_S<n> selection): without one the transparent pixels of a window show black.
bool HasCompositingManager();

}  // namespace zuvi::gui
