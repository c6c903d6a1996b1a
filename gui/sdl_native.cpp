#include "gui/sdl_native.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace zuvi::gui {

uint64_t NativeWindowHandle(void* sdl_window) {
  if (sdl_window == nullptr) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return static_cast<uint64_t>(info.info.x11.window);
#endif
  return 0;
}

}  // namespace zuvi::gui
