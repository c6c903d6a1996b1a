// SDL2's window-manager function, bound with the others by BindSdl (sdl_library.h). Apart because
// SDL's window-manager header brings in Xlib, whose macros must never meet our own names (nor the
// table's header): included only by the files that read the windowing system's side of SDL's
// windows and events.
//
// Thread safety: the window's UI thread.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>

namespace zuvi::gui {

// SDL_GetWindowWMInfo, through the table BindSdl bound; called only once it has.
SDL_bool GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info);

}  // namespace zuvi::gui
