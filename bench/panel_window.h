// The quick panel's window as the benchmarks find and read it on their private X server: the
// window by its title, its pixels, and whether it has been painted.
//
// Include after every other header: Xlib's macros clash with names in them.
//
// Thread safety: plain functions over a display connection the caller uses from one thread.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace zuvi::bench {

inline constexpr std::string_view kPanelTitle = "zuvi · 快捷面板";
// The panel window's size.
inline constexpr int kPanelW = 380, kPanelH = 366;

// The window's UTF-8 title (_NET_WM_NAME): the panel's title is not Latin-1, so WM_NAME holds it
// in another encoding.
inline bool IsPanel(Display* dpy, Window w) {
  Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 256, False, utf8, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return false;
  }
  const bool panel = type == utf8 && format == 8 &&
                     std::string_view(reinterpret_cast<const char*>(data), count) == kPanelTitle;
  XFree(data);
  return panel;
}

// The panel's window when it is viewable: a child of the root, or of a window manager's frame.
inline std::optional<Window> ViewablePanel(Display* dpy, Window root) {
  std::optional<Window> found;
  std::function<void(Window, int)> walk = [&](Window w, int depth) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &r, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable)
        continue;
      if (IsPanel(dpy, children[i])) {
        found = children[i];
      } else if (depth < 2) {
        walk(children[i], depth + 1);
      }
    }
    if (children) XFree(children);
  };
  walk(root, 0);
  return found;
}

// The pixels of a rectangle of the window; empty when it cannot be read.
inline std::vector<uint32_t> Pixels(Display* dpy, Window w, int x, int y, int width, int height) {
  std::vector<uint32_t> out;
  XImage* img = XGetImage(dpy, w, x, y, width, height, AllPlanes, ZPixmap);
  if (img == nullptr) return out;
  out.reserve(static_cast<size_t>(width) * height);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint32_t>(XGetPixel(img, i, j)));
  }
  XDestroyImage(img);
  return out;
}

// Drawn: the window shows more than a plain fill (the server's black root, -br, shows through an
// unpainted window).
inline bool Painted(const std::vector<uint32_t>& px) {
  std::set<uint32_t> colours;
  for (size_t i = 0; i < px.size() && colours.size() < 3; i += 7) colours.insert(px[i]);
  return colours.size() >= 3;
}

// Whether the whole panel window w has been painted.
inline bool PanelPainted(Display* dpy, Window w) {
  return Painted(Pixels(dpy, w, 0, 0, kPanelW, kPanelH));
}

}  // namespace zuvi::bench
