#include "gui/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace zuvi::gui {
namespace {

struct X11Window {
  Display* display = nullptr;
  Window window = 0;
};

std::optional<X11Window> WindowOf(void* sdl_window) {
  if (sdl_window == nullptr) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info)) return std::nullopt;
  if (info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return X11Window{info.info.x11.display, info.info.x11.window};
}

Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

}  // namespace

bool IconifyWindow(void* sdl_window) {
  std::optional<X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  const bool sent = XIconifyWindow(x->display, x->window, DefaultScreen(x->display)) != 0;
  XFlush(x->display);
  return sent;
}

bool RequestMaximized(void* sdl_window, bool maximized) {
  std::optional<X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  Display* d = x->display;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x->window;
  e.xclient.message_type = A(d, "_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = maximized ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  e.xclient.data.l[1] = static_cast<long>(A(d, "_NET_WM_STATE_MAXIMIZED_VERT"));
  e.xclient.data.l[2] = static_cast<long>(A(d, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  e.xclient.data.l[3] = 1;  // a normal application
  const bool sent = XSendEvent(d, DefaultRootWindow(d), False,
                               SubstructureRedirectMask | SubstructureNotifyMask, &e) != 0;
  XFlush(d);
  return sent;
}

std::optional<bool> WindowMaximized(void* sdl_window) {
  std::optional<X11Window> x = WindowOf(sdl_window);
  if (!x) return std::nullopt;
  Display* d = x->display;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, x->window, A(d, "_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format,
                         &n, &after, &data) != Success) {
    return std::nullopt;
  }
  bool vert = false, horz = false;
  if (data != nullptr && format == 32) {
    const Atom v = A(d, "_NET_WM_STATE_MAXIMIZED_VERT"), h = A(d, "_NET_WM_STATE_MAXIMIZED_HORZ");
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      vert = vert || atoms[i] == v;
      horz = horz || atoms[i] == h;
    }
  }
  if (data != nullptr) XFree(data);
  return vert && horz;
}

std::optional<uint64_t> NetWmStateChangedWindow(const void* sdl_event) {
  const auto* e = static_cast<const SDL_Event*>(sdl_event);
  if (e->type != SDL_SYSWMEVENT || e->syswm.msg == nullptr ||
      e->syswm.msg->subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  const XEvent& x = e->syswm.msg->msg.x11.event;
  if (x.type != PropertyNotify) return std::nullopt;
  if (x.xproperty.atom != A(x.xproperty.display, "_NET_WM_STATE")) return std::nullopt;
  return static_cast<uint64_t>(x.xproperty.window);
}

bool SetBoundingShape(void* sdl_window,
                      const std::optional<std::vector<RegionRect>>& device_rects) {
  std::optional<X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  Display* d = x->display;
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(d, &event_base, &error_base)) return false;
  if (!device_rects) {
    XShapeCombineMask(d, x->window, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    rects.reserve(device_rects->size());
    for (const RegionRect& r : *device_rects) {
      if (r.w <= 0 || r.h <= 0) continue;
      rects.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                                 static_cast<unsigned short>(r.w),
                                 static_cast<unsigned short>(r.h)});
    }
    XShapeCombineRectangles(d, x->window, ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
  }
  XFlush(d);
  return true;
}

}  // namespace zuvi::gui
