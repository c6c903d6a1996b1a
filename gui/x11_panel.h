// Panel windows under X11: the window properties that keep a window above the others, out of the
// taskbar and pager and away from the keyboard focus, mapping it (or an ordinary window) without
// activation, and its input shape (XFixes). Kept apart from the SDL host so Xlib's macros never
// meet our own names.
//
// Thread safety: the window's UI thread (SDL's display connection is used).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gui/window_desc.h"

namespace zuvi::gui {

// sdl_window is an SDL_Window*. Each returns false when the window is not an X11 window or the
// server lacks what is needed.

// Sets the panel's type, states and hints (again before every map: a window manager drops the
// states of a withdrawn window), then maps it with a zero user time so that it is not activated.
bool MapPanel(void* sdl_window, bool above);
// Whether the window manager activates the window when it is mapped next: not activated, the window
// carries a zero user time; activated again, that zero goes.
bool SetActivateOnMap(void* sdl_window, bool activate);
// Withdraws the window (ICCCM), so that it can be mapped again as a panel.
bool WithdrawPanel(void* sdl_window);
// The input shape from rectangles in device pixels; none restores the whole window. The window
// manager's frame around the window gets the same shape, since a frame that takes the pointer
// would catch the clicks meant for the windows below.
bool SetInputShape(void* sdl_window, const std::optional<std::vector<RegionRect>>& device_rects);
// The X window of a window-manager event (an SDL_SYSWMEVENT SDL_Event) that reparents it: its
// frame changed, so its input shape must be applied again.
std::optional<uint64_t> ReparentedWindow(const void* sdl_event);

}  // namespace zuvi::gui
