#include "gui/x11_visual.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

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

bool HasCompositingManager() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom selection = XInternAtom(display, name.c_str(), False);
  const bool owned = XGetSelectionOwner(display, selection) != None;
  XCloseDisplay(display);
  return owned;
}

}  // namespace zuvi::gui
