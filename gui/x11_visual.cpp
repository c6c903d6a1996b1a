#include "gui/x11_visual.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <string>

#include "gui/x11_native.h"

namespace zuvi::gui {
namespace {

Atom CompositorSelection(Display* display) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  return XInternAtom(display, name.c_str(), False);
}

// The XFixes event base of the connection being watched; -1 before the watch.
int watched_event_base = -1;

}  // namespace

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
  const bool owned = XGetSelectionOwner(display, CompositorSelection(display)) != None;
  XCloseDisplay(display);
  return owned;
}

std::optional<bool> WatchCompositingManager(void* sdl_window) {
  const std::optional<x11::X11Window> x = x11::WindowOf(sdl_window);
  if (!x) return std::nullopt;
  Display* d = x->display;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  int major = 0, minor = 0;
  if (!XFixesQueryVersion(d, &major, &minor) || major < 1) return std::nullopt;
  const Atom selection = CompositorSelection(d);
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), selection,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  watched_event_base = event_base;
  // Read after the watch began: every change from here on is reported.
  const bool owned = XGetSelectionOwner(d, selection) != None;
  XFlush(d);
  return owned;
}

std::optional<bool> CompositingManagerChange(const void* sdl_event) {
  const XEvent* x = x11::X11EventOf(sdl_event);
  if (watched_event_base < 0 || x == nullptr) return std::nullopt;
  if (x->type != watched_event_base + XFixesSelectionNotify) return std::nullopt;
  const auto* n = reinterpret_cast<const XFixesSelectionNotifyEvent*>(x);
  if (n->selection != CompositorSelection(n->display)) return std::nullopt;
  return n->subtype == XFixesSetSelectionOwnerNotify && n->owner != None;
}

}  // namespace zuvi::gui
