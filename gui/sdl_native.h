// The windowing system's handle of an SDL window. Kept apart from the SDL host because SDL's
// window-manager header brings in Xlib, whose macros must never meet our own names.
//
// Thread safety: the window's UI thread.
#pragma once

#include <cstdint>

namespace zuvi::gui {

// sdl_window is an SDL_Window*; the X window ID under X11, 0 for another driver or on failure.
uint64_t NativeWindowHandle(void* sdl_window);

}  // namespace zuvi::gui
