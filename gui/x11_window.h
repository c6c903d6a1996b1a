// Top-level windows under X11: iconifying and maximising them through the window manager (ICCCM,
// EWMH _NET_WM_STATE) for windows that draw their own caption buttons, reading back whether the
// manager shows one maximised, and the window's bounding shape (the X Shape extension), which
// cuts a window to its outline. Kept apart from the SDL host so Xlib's macros never meet our own
// names.
//
// Thread safety: the window's UI thread (SDL's display connection is used).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gui/window_desc.h"

namespace zuvi::gui {

// sdl_window is an SDL_Window*. Each returns false (or none) when the window is not an X11 window
// or the server lacks what is needed.

// Asks the window manager to iconify the window (WM_CHANGE_STATE to IconicState).
bool IconifyWindow(void* sdl_window);
// Asks the window manager to maximise the window in both directions, or to restore it.
bool RequestMaximized(void* sdl_window, bool maximized);
// Whether the window's _NET_WM_STATE holds both maximised states.
std::optional<bool> WindowMaximized(void* sdl_window);
// The X window of a window-manager event (an SDL_SYSWMEVENT SDL_Event) that changes a window's
// _NET_WM_STATE.
std::optional<uint64_t> NetWmStateChangedWindow(const void* sdl_event);
// Whether the server holds the pointer's first button down now (a round trip); none when the
// window is not an X11 window.
std::optional<bool> PrimaryButtonHeld(void* sdl_window);
// The bounding shape from rectangles in device pixels; none restores the whole window.
bool SetBoundingShape(void* sdl_window, const std::optional<std::vector<RegionRect>>& device_rects);

}  // namespace zuvi::gui
