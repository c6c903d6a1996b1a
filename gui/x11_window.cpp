#include "gui/x11_window.h"

#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>

#include "gui/x11_native.h"

namespace zuvi::gui {
namespace {

using x11::A;
using x11::WindowOf;

}  // namespace

bool IconifyWindow(void* sdl_window) {
  std::optional<x11::X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  const bool sent = XIconifyWindow(x->display, x->window, DefaultScreen(x->display)) != 0;
  XFlush(x->display);
  return sent;
}

bool RequestMaximized(void* sdl_window, bool maximized) {
  std::optional<x11::X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  const bool sent =
      x11::ChangeNetWmState(x->display, x->window, maximized, "_NET_WM_STATE_MAXIMIZED_VERT",
                            "_NET_WM_STATE_MAXIMIZED_HORZ");
  XFlush(x->display);
  return sent;
}

std::optional<bool> PrimaryButtonHeld(void* sdl_window) {
  std::optional<x11::X11Window> x = WindowOf(sdl_window);
  if (!x) return std::nullopt;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(x->display, x->window, &root, &child, &root_x, &root_y, &win_x, &win_y,
                     &mask)) {
    return false;  // the pointer is on another screen: nothing of ours is pressed
  }
  return (mask & Button1Mask) != 0;
}

std::optional<bool> WindowMaximized(void* sdl_window) {
  std::optional<x11::X11Window> x = WindowOf(sdl_window);
  if (!x) return std::nullopt;
  Display* d = x->display;
  const std::optional<std::vector<Atom>> state = x11::NetWmState(d, x->window);
  if (!state) return std::nullopt;
  auto has = [&](const char* name) {
    return std::find(state->begin(), state->end(), A(d, name)) != state->end();
  };
  return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

std::optional<uint64_t> NetWmStateChangedWindow(const void* sdl_event) {
  const XEvent* event = x11::X11EventOf(sdl_event);
  if (event == nullptr) return std::nullopt;
  const XEvent& x = *event;
  if (x.type != PropertyNotify) return std::nullopt;
  if (x.xproperty.atom != A(x.xproperty.display, "_NET_WM_STATE")) return std::nullopt;
  return static_cast<uint64_t>(x.xproperty.window);
}

bool SetBoundingShape(void* sdl_window,
                      const std::optional<std::vector<RegionRect>>& device_rects) {
  std::optional<x11::X11Window> x = WindowOf(sdl_window);
  if (!x) return false;
  Display* d = x->display;
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(d, &event_base, &error_base)) return false;
  if (!device_rects) {
    XShapeCombineMask(d, x->window, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects = x11::XRects(*device_rects);
    XShapeCombineRectangles(d, x->window, ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
  }
  XFlush(d);
  return true;
}

}  // namespace zuvi::gui
