#include "platform/x11/windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#undef Status  // Xlib's macro; base::Status below

namespace zuvi::platform::x11 {
namespace {

constexpr long kWmStateIconic = 3;  // IconicState of WM_STATE

bool HasAtom(const std::vector<unsigned long>& atoms, unsigned long atom) {
  return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

void SendRootMessage(Connection& c, WindowId window, AtomId type, long d0, long d1, long d2) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = c.native();
  e.xclient.window = window;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = d0;
  e.xclient.data.l[1] = d1;
  e.xclient.data.l[2] = d2;
  XSendEvent(c.native(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

bool WindowExists(Connection& c, WindowId window) {
  if (window == 0) return false;
  XWindowAttributes attrs{};
  return XGetWindowAttributes(c.native(), window, &attrs) != 0;
}

std::optional<ScreenRect> WindowRect(Connection& c, WindowId window) {
  if (window == 0) return std::nullopt;
  // The frame a manager puts around the client is the child of the root that holds it.
  std::optional<WindowId> outer = c.TopLevelOf(window);
  WindowId w = outer.value_or(window);
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(c.native(), w, &attrs) == 0) return std::nullopt;
  if (attrs.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = None;
  if (XTranslateCoordinates(c.native(), w, c.root(), 0, 0, &x, &y, &child) == 0) {
    return std::nullopt;
  }
  return ScreenRect{x - attrs.border_width, y - attrs.border_width,
                    attrs.width + 2 * attrs.border_width, attrs.height + 2 * attrs.border_width};
}

bool IsMinimized(Connection& c, WindowId window) {
  std::vector<unsigned long> state = c.CardinalList(window, "WM_STATE", "WM_STATE", 2);
  if (!state.empty() && static_cast<long>(state[0]) == kWmStateIconic) return true;
  std::vector<unsigned long> net = c.CardinalList(window, "_NET_WM_STATE", "ATOM");
  if (HasAtom(net, c.Atom("_NET_WM_STATE_HIDDEN"))) return true;
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(c.native(), window, &attrs) == 0) return false;
  return attrs.map_state == IsUnmapped;
}

std::optional<WindowClass> ClassOf(Connection& c, WindowId window) {
  if (window == 0) return std::nullopt;
  XClassHint hint{};
  ErrorTrap trap(c.native());
  const bool got = XGetClassHint(c.native(), window, &hint) != 0;
  const bool failed = trap.Sync() != 0;
  std::optional<WindowClass> out;
  if (got && !failed) {
    out = WindowClass{hint.res_name != nullptr ? hint.res_name : "",
                      hint.res_class != nullptr ? hint.res_class : ""};
  }
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return out;
}

bool IsShellWindow(Connection& c, WindowId window) {
  if (window == 0) return true;
  std::vector<unsigned long> types = c.CardinalList(window, "_NET_WM_WINDOW_TYPE", "ATOM");
  return HasAtom(types, c.Atom("_NET_WM_WINDOW_TYPE_DESKTOP")) ||
         HasAtom(types, c.Atom("_NET_WM_WINDOW_TYPE_DOCK"));
}

std::optional<ScreenPoint> PointerPosition(Connection& c) {
  ::Window root_return = None, child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (XQueryPointer(c.native(), c.root(), &root_return, &child, &root_x, &root_y, &win_x, &win_y,
                    &mask) == 0) {
    return std::nullopt;
  }
  return ScreenPoint{root_x, root_y};
}

base::Status ActivateWindow(Connection& c, WindowId window) {
  if (!WindowExists(c, window)) return base::Err("window is gone");
  Display* dpy = c.native();
  if (c.HasEwmhManager()) {
    // Source 2: a pager acting for the user, which managers honour over focus-stealing rules.
    if (IsMinimized(c, window)) XMapWindow(dpy, window);
    SendRootMessage(c, window, c.Atom("_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0);
    XFlush(dpy);
    return {};
  }
  ErrorTrap trap(dpy);
  XMapRaised(dpy, window);
  // Focus can only go to a viewable window: wait for the map to take effect.
  XSync(dpy, False);
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  if (trap.Sync() != 0) return base::Err("the server refused the focus change");
  return {};
}

base::Status RestackAbove(Connection& c, WindowId window, WindowId sibling) {
  if (!WindowExists(c, window) || !WindowExists(c, sibling)) return base::Err("window is gone");
  Display* dpy = c.native();
  if (c.HasEwmhManager() &&
      HasAtom(c.CardinalList(c.root(), "_NET_SUPPORTED", "ATOM"), c.Atom("_NET_RESTACK_WINDOW"))) {
    // Source 2: a pager acting for the user.
    SendRootMessage(c, window, c.Atom("_NET_RESTACK_WINDOW"), 2, static_cast<long>(sibling), Above);
    XFlush(dpy);
    return {};
  }
  ErrorTrap trap(dpy);
  XRaiseWindow(dpy, c.TopLevelOf(window).value_or(window));
  if (trap.Sync() != 0) return base::Err("the server refused the restack");
  return {};
}

}  // namespace zuvi::platform::x11
