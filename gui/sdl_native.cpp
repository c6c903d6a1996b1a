#include "gui/sdl_native.h"

#include "gui/sdl_wm_library.h"

namespace zuvi::gui {

uint64_t NativeWindowHandle(void* sdl_window) {
  if (sdl_window == nullptr) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return static_cast<uint64_t>(info.info.x11.window);
#endif
  return 0;
}

std::optional<uint16_t> ButtonEventMods(const void* sdl_event) {
#if defined(SDL_VIDEO_DRIVER_X11)
  const auto* e = static_cast<const SDL_Event*>(sdl_event);
  if (e->type != SDL_SYSWMEVENT || e->syswm.msg == nullptr ||
      e->syswm.msg->subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  const XEvent& x = e->syswm.msg->msg.x11.event;
  if (x.type != ButtonPress && x.type != ButtonRelease) return std::nullopt;
  uint16_t mods = KMOD_NONE;
  if (x.xbutton.state & ShiftMask) mods |= KMOD_LSHIFT;
  if (x.xbutton.state & ControlMask) mods |= KMOD_LCTRL;
  if (x.xbutton.state & Mod1Mask) mods |= KMOD_LALT;
  if (x.xbutton.state & Mod4Mask) mods |= KMOD_LGUI;
  return mods;
#else
  (void)sdl_event;
  return std::nullopt;
#endif
}

}  // namespace zuvi::gui
