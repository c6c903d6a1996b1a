// Finding an X11 visual with an alpha channel, which per-pixel transparent windows need, and
// whether a compositing manager makes their transparency show, asked once or followed as managers
// come and go. Kept apart from the SDL host so Xlib's macros never meet our own names.
//
// Thread safety: FindArgbVisual and HasCompositingManager on any thread (each opens and closes its
// own display connection); the watch on the UI thread of SDL's windows (their connection is used).
#pragma once

#include <optional>

namespace zuvi::gui {

// The id of a 32-bit TrueColor visual on the default screen of $DISPLAY; none when there is no
// display or no such visual.
std::optional<unsigned long> FindArgbVisual();

// Whether a compositing manager runs on the default screen of $DISPLAY (it owns the screen's
// _NET_WM_CM_S<n> selection): without one the transparent pixels of a window show black.
bool HasCompositingManager();

// Has the window system report every change of the owner of _NET_WM_CM_S<n> to the display
// connection of sdl_window (an SDL_Window*; SDL's one connection, shared by its windows) and
// returns whether a compositing manager runs now; none when the window is not an X11 window or
// the server lacks XFixes.
std::optional<bool> WatchCompositingManager(void* sdl_window);
// For a window-manager event (an SDL_SYSWMEVENT SDL_Event) of that watch: whether a compositing
// manager runs now; none for any other event.
std::optional<bool> CompositingManagerChange(const void* sdl_event);

}  // namespace zuvi::gui
