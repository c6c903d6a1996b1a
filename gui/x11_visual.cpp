#include "gui/x11_visual.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuvi::gui {

std::optional<unsigned long> FindArgbVisual() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  XVisualInfo info{};
  std::optional<unsigned long> id;
  if (XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info)) {
    id = info.visualid;
  }
  XCloseDisplay(display);
  return id;
}

}  // namespace zuvi::gui
