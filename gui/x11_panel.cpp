#include "gui/x11_panel.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <vector>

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

void SetAtoms(Display* d, Window w, const char* property, const std::vector<Atom>& atoms) {
  XChangeProperty(d, w, A(d, property), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

// A zero user time tells the window manager that the window is not to be activated when mapped.
void SetZeroUserTime(Display* d, Window w) {
  const long zero = 0;
  XChangeProperty(d, w, A(d, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&zero), 1);
}

bool HasZeroUserTime(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, A(d, "_NET_WM_USER_TIME"), 0, 1, False, XA_CARDINAL, &type, &format,
                         &n, &after, &data) != Success) {
    return false;
  }
  const bool zero = data != nullptr && n == 1 && format == 32 &&
                    *reinterpret_cast<const unsigned long*>(data) == 0;
  if (data != nullptr) XFree(data);
  return zero;
}

void PreparePanel(Display* d, Window w, bool above) {
  // A notification is what window managers leave unfocused; utility is the fallback.
  SetAtoms(d, w, "_NET_WM_WINDOW_TYPE",
           {A(d, "_NET_WM_WINDOW_TYPE_NOTIFICATION"), A(d, "_NET_WM_WINDOW_TYPE_UTILITY")});
  std::vector<Atom> states = {A(d, "_NET_WM_STATE_SKIP_TASKBAR"), A(d, "_NET_WM_STATE_SKIP_PAGER")};
  if (above) states.push_back(A(d, "_NET_WM_STATE_ABOVE"));
  SetAtoms(d, w, "_NET_WM_STATE", states);
  // Passive input: the window never asks for the focus, and no WM_TAKE_FOCUS invites the window
  // manager to hand it over.
  XWMHints* hints = XGetWMHints(d, w);
  XWMHints fresh{};
  XWMHints* h = hints != nullptr ? hints : &fresh;
  h->flags |= InputHint;
  h->input = False;
  XSetWMHints(d, w, h);
  if (hints != nullptr) XFree(hints);
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(d, w, &protocols, &count) != 0) {
    const Atom take_focus = A(d, "WM_TAKE_FOCUS");
    std::vector<Atom> kept;
    for (int i = 0; i < count; ++i) {
      if (protocols[i] != take_focus) kept.push_back(protocols[i]);
    }
    XSetWMProtocols(d, w, kept.data(), static_cast<int>(kept.size()));
    XFree(protocols);
  }
  SetZeroUserTime(d, w);
}

void SendState(Display* d, Window w, const char* first, const char* second) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = A(d, "_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = static_cast<long>(A(d, first));
  e.xclient.data.l[2] = second != nullptr ? static_cast<long>(A(d, second)) : 0;
  e.xclient.data.l[3] = 1;  // a normal application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

bool MapPanel(void* sdl_window, bool above) {
  std::optional<X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  PreparePanel(x->display, x->window, above);
  XMapWindow(x->display, x->window);
  // The manager may still be forgetting the window's last mapping (and its states): ask again
  // once it manages the window, which it does before it reads these.
  SendState(x->display, x->window, "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER");
  if (above) SendState(x->display, x->window, "_NET_WM_STATE_ABOVE", nullptr);
  XFlush(x->display);
  return true;
}

bool SetActivateOnMap(void* sdl_window, bool activate) {
  std::optional<X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  if (!activate) {
    SetZeroUserTime(x->display, x->window);
  } else if (HasZeroUserTime(x->display, x->window)) {
    // Only our own zero goes: a time of the user's last input to the window stays.
    XDeleteProperty(x->display, x->window, A(x->display, "_NET_WM_USER_TIME"));
  }
  XFlush(x->display);
  return true;
}

bool WithdrawPanel(void* sdl_window) {
  std::optional<X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  XWithdrawWindow(x->display, x->window, DefaultScreen(x->display));
  XFlush(x->display);
  return true;
}

bool SetInputShape(void* sdl_window, const std::optional<std::vector<RegionRect>>& device_rects) {
  std::optional<X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  Display* d = x->display;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base) ||
      !XFixesQueryVersion(d, &major, &minor) || major < 2) {
    return false;
  }
  XserverRegion region = None;
  if (device_rects) {
    std::vector<XRectangle> rects;
    rects.reserve(device_rects->size());
    for (const RegionRect& r : *device_rects) {
      if (r.w <= 0 || r.h <= 0) continue;
      rects.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                                 static_cast<unsigned short>(r.w),
                                 static_cast<unsigned short>(r.h)});
    }
    region = XFixesCreateRegion(d, rects.data(), static_cast<int>(rects.size()));
  }
  XFixesSetWindowShapeRegion(d, x->window, ShapeInput, 0, 0, region);
  // The same shape on every ancestor below the root (the manager's frame), at the window's offset.
  Window child = x->window;
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, child, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    int dx = 0, dy = 0;
    Window unused = 0;
    XTranslateCoordinates(d, x->window, parent, 0, 0, &dx, &dy, &unused);
    XFixesSetWindowShapeRegion(d, parent, ShapeInput, region != None ? dx : 0,
                               region != None ? dy : 0, region);
    child = parent;
  }
  if (region != None) XFixesDestroyRegion(d, region);
  XFlush(d);
  return true;
}

std::optional<uint64_t> ReparentedWindow(const void* sdl_event) {
  const auto* e = static_cast<const SDL_Event*>(sdl_event);
  if (e->type != SDL_SYSWMEVENT || e->syswm.msg == nullptr ||
      e->syswm.msg->subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  const XEvent& x = e->syswm.msg->msg.x11.event;
  if (x.type != ReparentNotify) return std::nullopt;
  return static_cast<uint64_t>(x.xreparent.window);
}

}  // namespace zuvi::gui
