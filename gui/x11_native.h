// What the X11 files of the SDL host share: the display connection and X window of an SDL
// window, atoms by name, X rectangles, the X event of an SDL event, a window's _NET_WM_STATE and
// a request to the window manager to change it. Included only by those files (it brings in Xlib,
// whose macros must never meet our names).
//
// Thread safety: the window's UI thread (SDL's display connection is used).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "gui/sdl_wm_library.h"
#include "gui/window_desc.h"

namespace zuvi::gui::x11 {

struct X11Window {
  Display* display = nullptr;
  Window window = 0;
};

// sdl_window is an SDL_Window*; none when it is not an X11 window.
inline std::optional<X11Window> WindowOf(void* sdl_window) {
  if (sdl_window == nullptr) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info)) return std::nullopt;
  if (info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return X11Window{info.info.x11.display, info.info.x11.window};
}

inline Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Device rectangles as X rectangles; empty ones are left out.
inline std::vector<XRectangle> XRects(const std::vector<RegionRect>& device_rects) {
  std::vector<XRectangle> rects;
  rects.reserve(device_rects.size());
  for (const RegionRect& r : device_rects) {
    if (r.w <= 0 || r.h <= 0) continue;
    rects.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                               static_cast<unsigned short>(r.w), static_cast<unsigned short>(r.h)});
  }
  return rects;
}

// The X event of a window-manager event (an SDL_SYSWMEVENT SDL_Event); none for any other event.
inline const XEvent* X11EventOf(const void* sdl_event) {
  const auto* e = static_cast<const SDL_Event*>(sdl_event);
  if (e->type != SDL_SYSWMEVENT || e->syswm.msg == nullptr ||
      e->syswm.msg->subsystem != SDL_SYSWM_X11) {
    return nullptr;
  }
  return &e->syswm.msg->msg.x11.event;
}

// The atoms of the window's _NET_WM_STATE; none when it cannot be read.
inline std::optional<std::vector<Atom>> NetWmState(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, A(d, "_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &n,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  std::vector<Atom> atoms;
  if (data != nullptr && format == 32) {
    const auto* v = reinterpret_cast<const Atom*>(data);
    atoms.assign(v, v + n);
  }
  if (data != nullptr) XFree(data);
  return atoms;
}

// Asks the window manager to add (or remove) one or two states of the window, as a normal
// application does; second may be null.
inline bool ChangeNetWmState(Display* d, Window w, bool add, const char* first,
                             const char* second) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = A(d, "_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = add ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  e.xclient.data.l[1] = static_cast<long>(A(d, first));
  e.xclient.data.l[2] = second != nullptr ? static_cast<long>(A(d, second)) : 0;
  e.xclient.data.l[3] = 1;  // a normal application
  return XSendEvent(d, DefaultRootWindow(d), False,
                    SubstructureRedirectMask | SubstructureNotifyMask, &e) != 0;
}

}  // namespace zuvi::gui::x11
