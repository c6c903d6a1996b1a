// Test helper: a small X11 system tray of our own, as a panel's tray runs it: it owns the
// _NET_SYSTEM_TRAY_S0 selection, announces itself with MANAGER on the root, and takes every icon
// that asks to dock into its window (reparented, sized 24 x 24 side by side, mapped). Its
// connection and window go with it, which the icons see as the tray's end.
//
//   TestSystemTray tray(display);
//   ASSERT_TRUE(tray.WaitIcons(1));
//   Window icon = tray.icons()[0];
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/wm_test_util.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zuvi::platform::x11::testing {

class TestSystemTray {
 public:
  static constexpr int kSide = 24;

  explicit TestSystemTray(const std::string& display) {
    auto c = Connection::Open(display);
    if (!c) return;
    conn_ = std::move(*c);
    dpy_ = conn_->native();
    // A panel of its own at the top left, which no window manager moves.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x303030;
    a.event_mask = SubstructureNotifyMask;
    window_ =
        XCreateWindow(dpy_, conn_->root(), 0, 0, 8 * kSide, kSide, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(dpy_, window_);
    selection_ = conn_->Atom("_NET_SYSTEM_TRAY_S0");
    opcode_ = conn_->Atom("_NET_SYSTEM_TRAY_OPCODE");
    XSetSelectionOwner(dpy_, selection_, window_, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = conn_->root();
    ev.xclient.message_type = conn_->Atom("MANAGER");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = static_cast<long>(selection_);
    ev.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(dpy_, conn_->root(), False, StructureNotifyMask, &ev);
    XSync(dpy_, False);
  }

  bool ok() const { return conn_ != nullptr; }
  // The size the tray shows icons at, as panels that size their icons announce it
  // (_NET_SYSTEM_TRAY_ICON_SIZE on the tray's window).
  void SetIconSize(long side) {
    XChangeProperty(dpy_, window_, conn_->Atom("_NET_SYSTEM_TRAY_ICON_SIZE"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&side), 1);
    XSync(dpy_, False);
  }
  ::Window window() const { return window_; }
  // The icons the tray holds now, in the order they docked.
  const std::vector<::Window>& icons() const { return icons_; }

  // Handles the tray's events until it holds n icons (5 s at most).
  bool WaitIcons(size_t n) {
    return WaitUntil(dpy_, [&] {
      Pump();
      return icons_.size() == n;
    });
  }

 private:
  void Pump() {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == opcode_ &&
          ev.xclient.data.l[1] == 0) {
        Dock(static_cast<::Window>(ev.xclient.data.l[2]));
      } else if (ev.type == DestroyNotify || ev.type == UnmapNotify) {
        const ::Window gone =
            ev.type == DestroyNotify ? ev.xdestroywindow.window : ev.xunmap.window;
        std::erase(icons_, gone);
      }
    }
  }
  // A window its client destroyed before the request was read takes no place, as in a real tray.
  void Dock(::Window icon) {
    const int x = static_cast<int>(icons_.size()) * kSide;
    ErrorTrap trap(dpy_);
    XReparentWindow(dpy_, icon, window_, x, 0);
    XResizeWindow(dpy_, icon, kSide, kSide);
    XMapWindow(dpy_, icon);
    if (trap.Sync() == 0) icons_.push_back(icon);
  }

  std::unique_ptr<Connection> conn_;
  Display* dpy_ = nullptr;
  ::Window window_ = 0;
  Atom selection_ = 0, opcode_ = 0;
  std::vector<::Window> icons_;
};

// The user moves the pointer to (x, y) of window w and clicks button there.
inline void ClickIn(Connection& c, ::Window w, int x, int y, unsigned button) {
  Display* dpy = c.native();
  int rx = 0, ry = 0;
  ::Window child = 0;
  XTranslateCoordinates(dpy, w, c.root(), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(dpy, 0, rx, ry, CurrentTime);
  XTestFakeButtonEvent(dpy, button, True, CurrentTime);
  XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  XSync(dpy, False);
}

// A viewable popup (override-redirect) taller than a tray on the root: a tray icon's menu; 0 when
// none shows within 5 s.
inline ::Window WaitMenuPopup(Connection& c) {
  Display* dpy = c.native();
  ::Window found = 0;
  WaitUntil(dpy, [&] {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, c.root(), &root, &parent, &children, &n) == 0) return false;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(dpy, children[i], &a) && a.override_redirect &&
          a.map_state == IsViewable && a.height > 2 * TestSystemTray::kSide) {
        found = children[i];
      }
    }
    if (children != nullptr) XFree(children);
    return found != 0;
  });
  return found;
}

}  // namespace zuvi::platform::x11::testing
