#include "gui/x11_panel.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

#include "gui/x11_native.h"

namespace zuvi::gui {

namespace {

using x11::A;
using x11::WindowOf;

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

}  // namespace

bool MapPanel(void* sdl_window, bool above) {
  std::optional<x11::X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  PreparePanel(x->display, x->window, above);
  XMapWindow(x->display, x->window);
  // The manager may still be forgetting the window's last mapping (and its states): ask again
  // once it manages the window, which it does before it reads these.
  x11::ChangeNetWmState(x->display, x->window, true, "_NET_WM_STATE_SKIP_TASKBAR",
                        "_NET_WM_STATE_SKIP_PAGER");
  if (above) x11::ChangeNetWmState(x->display, x->window, true, "_NET_WM_STATE_ABOVE", nullptr);
  XFlush(x->display);
  return true;
}

bool SetActivateOnMap(void* sdl_window, bool activate) {
  std::optional<x11::X11Window> x = WindowOf(sdl_window);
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

bool MovePanelWindow(void* sdl_window, int x, int y) {
  std::optional<x11::X11Window> w = WindowOf(sdl_window);
  if (!w) return false;
  XMoveWindow(w->display, w->window, x, y);
  XFlush(w->display);
  return true;
}

bool WithdrawPanel(void* sdl_window) {
  std::optional<x11::X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  XWithdrawWindow(x->display, x->window, DefaultScreen(x->display));
  XFlush(x->display);
  return true;
}

bool SetInputShape(void* sdl_window, const std::optional<std::vector<RegionRect>>& device_rects) {
  std::optional<x11::X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  Display* d = x->display;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base) ||
      !XFixesQueryVersion(d, &major, &minor) || major < 2) {
    return false;
  }
  XserverRegion region = None;
  if (device_rects) {
    std::vector<XRectangle> rects = x11::XRects(*device_rects);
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
  const XEvent* event = x11::X11EventOf(sdl_event);
  if (event == nullptr) return std::nullopt;
  const XEvent& x = *event;
  if (x.type != ReparentNotify) return std::nullopt;
  return static_cast<uint64_t>(x.xreparent.window);
}

std::optional<uint64_t> FullScreenedWindow(const void* sdl_event) {
  const XEvent* event = x11::X11EventOf(sdl_event);
  if (event == nullptr) return std::nullopt;
  const XEvent& x = *event;
  if (x.type != PropertyNotify || x.xproperty.state != PropertyNewValue) return std::nullopt;
  Display* d = x.xproperty.display;
  if (x.xproperty.atom != A(d, "_NET_WM_STATE")) return std::nullopt;
  const std::optional<std::vector<Atom>> state = x11::NetWmState(d, x.xproperty.window);
  if (!state ||
      std::find(state->begin(), state->end(), A(d, "_NET_WM_STATE_FULLSCREEN")) == state->end()) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(x.xproperty.window);
}

bool LeaveFullScreen(void* sdl_window) {
  std::optional<x11::X11Window> xw = WindowOf(sdl_window);
  if (!xw) return false;
  x11::ChangeNetWmState(xw->display, xw->window, false, "_NET_WM_STATE_FULLSCREEN", nullptr);
  XFlush(xw->display);
  return true;
}

}  // namespace zuvi::gui
