// The windowing system's handle of an SDL window. Kept apart from the SDL host because SDL's
// window-manager header brings in Xlib, whose macros must never meet our own names.
//
// Thread safety: the window's UI thread.
#pragma once

#include <cstdint>
#include <optional>

namespace zuvi::gui {

// sdl_window is an SDL_Window*; the X window ID under X11, 0 for another driver or on failure.
uint64_t NativeWindowHandle(void* sdl_window);

// The modifiers (SDL's KMOD_ bits) held at an X11 pointer button press or release, from its
// window-manager event (an SDL_SYSWMEVENT SDL_Event, which SDL posts just before the button event
// it makes of it); none for any other event. SDL's own button events carry no modifiers, and its
// keyboard state may be ahead of or behind the click (a window manager that replays a click it
// grabbed delivers it after keys that came later).
std::optional<uint16_t> ButtonEventMods(const void* sdl_event);

}  // namespace zuvi::gui
