// Test helpers for panel windows (frameless, always on top, never focused, often click-through)
// on a test X server: the managed window of the notification type with its state and root
// geometry, the bounding box of a window's input shape and that of its frame, a window's bounding
// shape, the colour the screen shows at a point, and a click of the user's pointer.
// Include it after the headers that Xlib's macros would disturb.
#pragma once

#include <algorithm>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace zuvi::platform::x11::testing {

// The values of a window's list property (atoms, windows, cardinals).
inline std::vector<unsigned long> ListProperty(Display* d, ::Window w, const char* name,
                                               Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format,
                         &n, &after, &data) == Success &&
      data != nullptr) {
    const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
    out.assign(v, v + n);
    XFree(data);
  }
  return out;
}

inline bool HasAtom(Display* d, const std::vector<unsigned long>& v, const char* name) {
  const Atom a = XInternAtom(d, name, False);
  return std::find(v.begin(), v.end(), a) != v.end();
}

struct PanelWindow {
  ::Window id = 0;
  bool found = false;
  bool above = false;
  bool skip_taskbar = false;
  int x = 0, y = 0, w = 0, h = 0;
};

// The (last) managed window of the notification type, with its state and root geometry.
inline PanelWindow FindPanelWindow(Display* d, ::Window root) {
  PanelWindow p;
  for (unsigned long c : ListProperty(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    if (!HasAtom(d, ListProperty(d, c, "_NET_WM_WINDOW_TYPE", XA_ATOM),
                 "_NET_WM_WINDOW_TYPE_NOTIFICATION")) {
      continue;
    }
    p.found = true;
    p.id = c;
    const auto state = ListProperty(d, c, "_NET_WM_STATE", XA_ATOM);
    p.above = HasAtom(d, state, "_NET_WM_STATE_ABOVE");
    p.skip_taskbar = HasAtom(d, state, "_NET_WM_STATE_SKIP_TASKBAR");
    XWindowAttributes a{};
    XGetWindowAttributes(d, c, &a);
    ::Window child = 0;
    XTranslateCoordinates(d, c, root, 0, 0, &p.x, &p.y, &child);
    p.w = a.width;
    p.h = a.height;
  }
  return p;
}

// The bounding box of the window's input shape, in window coordinates; empty when it has none.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};
inline Box InputBox(Display* d, ::Window w) {
  int n = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &n, &ordering);
  Box b;
  if (rects == nullptr) return b;
  if (n > 0) {
    int x0 = rects[0].x, y0 = rects[0].y, x1 = x0, y1 = y0;
    for (int i = 0; i < n; ++i) {
      x0 = std::min<int>(x0, rects[i].x);
      y0 = std::min<int>(y0, rects[i].y);
      x1 = std::max<int>(x1, rects[i].x + rects[i].width);
      y1 = std::max<int>(y1, rects[i].y + rects[i].height);
    }
    b = {x0, y0, x1 - x0, y1 - y0};
  }
  XFree(rects);
  return b;
}

// The number of input-shape rectangles of the window manager's frame around w; -1 before the
// window is framed.
inline int FrameInputRects(Display* d, ::Window w) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return -1;
  if (children != nullptr) XFree(children);
  if (parent == 0 || parent == root) return -1;
  int n = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, parent, ShapeInput, &n, &ordering);
  if (rects != nullptr) XFree(rects);
  return n;
}

// The window's bounding shape: whether it is cut to one, and its rectangles (the whole window
// when it is not).
struct Bounding {
  bool shaped = false;
  std::vector<XRectangle> rects;
  bool Holds(int x, int y) const {
    for (const XRectangle& r : rects) {
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
  }
};
inline Bounding BoundingOf(Display* d, ::Window w) {
  Bounding b;
  Bool bounding = False, clip = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned int bw = 0, bh = 0, cw = 0, ch = 0;
  XShapeQueryExtents(d, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
  b.shaped = bounding != False;
  int n = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeBounding, &n, &ordering);
  if (rects != nullptr) {
    b.rects.assign(rects, rects + n);
    XFree(rects);
  }
  return b;
}

// The colour (0xRRGGBB) the screen shows at x, y, as a user sees it.
inline unsigned long ScreenPixel(Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

// The user's primary button clicked at x, y of the screen.
inline void ClickAt(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, 0, x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

}  // namespace zuvi::platform::x11::testing
