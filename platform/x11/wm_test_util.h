// Test helper: a window manager (openbox) on a test X server, started when the test needs one.
//
// Start returns once the manager has announced itself (_NET_SUPPORTING_WM_CHECK on the root) and
// manages windows: it announces itself before it handles map requests, so a probe window is mapped
// until the manager has taken it into a frame. A missing openbox gives none with the reason so the
// test can skip. The manager ends with the helper.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/x11/display.h"
#include "platform/x11/xvfb_test_util.h"

#include <X11/Xlib.h>

namespace zuvi::platform::x11::testing {

// Waits until done() holds, reading this connection's events into its queue meanwhile (done may
// take them from there; select the events that announce the change first); false after timeout.
template <typename Pred>
bool WaitUntil(Display* dpy, Pred done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    XPending(dpy);
    if (done()) return true;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return false;
    XFlush(dpy);
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    ::poll(&fd, 1, ms < 25 ? ms : 25);  // some changes (another client's) send us no event
  }
}

// Waits until the window manager has handled every request made before this call: it answers a
// frame-extents request on a window of ours, which it reads after the earlier ones. pump runs
// between the looks (say, a toolkit's own event loop).
inline bool WindowManagerCaughtUp(
    Display* d, ::Window root, const std::function<void()>& pump = [] {}) {
  ::Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(d, probe, PropertyChangeMask);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = probe;
  e.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  e.xclient.format = 32;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    pump();
    answered = WaitUntil(
        d,
        [&] {
          XEvent ev;
          while (XCheckTypedWindowEvent(d, probe, PropertyNotify, &ev)) {
            if (ev.xproperty.atom == extents) return true;
          }
          return false;
        },
        std::chrono::milliseconds(10));
  }
  XDestroyWindow(d, probe);
  XFlush(d);
  return answered;
}

// The window that has the input focus.
inline ::Window FocusedWindow(Display* d) {
  ::Window w = 0;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  return w;
}

// A window under the whole screen, mapped, holding the input focus and selecting the button
// presses it gets: what a click that passes through a panel lands on. 0 when it could not be
// mapped or focused.
inline ::Window FocusedBackdrop(Display* d, ::Window root) {
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  const ::Window w = XCreateSimpleWindow(d, root, 0, 0, sw, sh, 0, 0, 0xffffff);
  XSelectInput(d, w, ButtonPressMask);
  XMapWindow(d, w);
  const bool mapped = WaitUntil(d, [&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  });
  if (!mapped) return 0;
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  return WaitUntil(d, [&] { return FocusedWindow(d) == w; }) ? w : 0;
}

// Whether window's top-level is stacked above other's.
inline bool StackedAbove(Connection& c, ::Window window, ::Window other) {
  Display* d = c.native();
  const ::Window a = c.TopLevelOf(window).value_or(window);
  const ::Window b = c.TopLevelOf(other).value_or(other);
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, c.root(), &root, &parent, &children, &n) == 0) return false;
  int ia = -1, ib = -1;  // bottom to top
  for (unsigned int i = 0; i < n; ++i) {
    if (children[i] == a) ia = static_cast<int>(i);
    if (children[i] == b) ib = static_cast<int>(i);
  }
  if (children != nullptr) XFree(children);
  return ia >= 0 && ib >= 0 && ia > ib;
}

class WindowManager {
 public:
  static std::unique_ptr<WindowManager> Start(const XvfbServer& server, Connection& conn,
                                              std::string& why) {
    std::string openbox = FindProgram("openbox");
    if (openbox.empty()) {
      why = "openbox is not installed";
      return nullptr;
    }
    Display* dpy = conn.native();
    XSelectInput(dpy, conn.root(), PropertyChangeMask);
    XSync(dpy, False);
    std::unique_ptr<WindowManager> wm(new WindowManager());
    SpawnOptions options;
    options.argv = {openbox, "--sm-disable"};
    options.env = server.ChildEnv();
    // A home of its own, so that no user configuration or cache is read or written.
    wm->home_ = std::filesystem::temp_directory_path() /
                ("zuvi-openbox-" + std::to_string(::getpid()) + "-" + server.display().substr(1));
    std::filesystem::create_directories(wm->home_);
    options.env.push_back("HOME=" + wm->home_.string());
    options.stderr_to_null = true;
    auto proc = Spawn(options);
    if (!proc) {
      why = "cannot start openbox: " + proc.error().message();
      return nullptr;
    }
    wm->proc_ = std::move(*proc);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!conn.HasEwmhManager()) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::milliseconds(0)) {
        why = "openbox did not announce itself";
        return nullptr;
      }
      if (XPending(dpy) == 0) {
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(
            &fd, 1,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
      }
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
      }
    }
    XSelectInput(dpy, conn.root(), NoEventMask);
    // Requests that arrive while the manager starts are dropped: map the probe until it is framed.
    ::Window probe = XCreateSimpleWindow(dpy, conn.root(), 0, 0, 10, 10, 0, 0, 0);
    bool framed = false;
    while (!framed && std::chrono::steady_clock::now() < deadline) {
      XMapWindow(dpy, probe);
      XSync(dpy, False);
      framed = WaitUntil(
          dpy, [&] { return conn.TopLevelOf(probe).value_or(probe) != probe; },
          std::chrono::milliseconds(100));
      if (!framed) XUnmapWindow(dpy, probe);
    }
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    if (!framed) {
      why = "openbox does not manage windows";
      return nullptr;
    }
    return wm;
  }

  ~WindowManager() {
    if (proc_) {
      (void)proc_->Kill();
      (void)proc_->Wait();
    }
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

 private:
  WindowManager() = default;
  std::unique_ptr<Process> proc_;
  std::filesystem::path home_;
};

// An Xvfb display of its own with openbox managing it, and DISPLAY pointed at it for the windows
// the test opens. Start gives none when Xvfb or openbox cannot start (why says which: a reason to
// skip); one without a connection when the display cannot be opened (why says so: a failure).
struct ManagedDisplay {
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<Connection> conn;
  std::unique_ptr<WindowManager> wm;

  static std::optional<ManagedDisplay> Start(std::string& why) {
    ManagedDisplay x;
    x.server = XvfbServer::Start(why);
    if (!x.server) return std::nullopt;
    auto conn = Connection::Open(x.server->display());
    if (!conn) {
      why = conn.error().message();
      return x;
    }
    x.conn = std::move(*conn);
    x.wm = WindowManager::Start(*x.server, *x.conn, why);
    if (!x.wm) return std::nullopt;
    ::setenv("DISPLAY", x.server->display().c_str(), 1);
    return x;
  }
};

}  // namespace zuvi::platform::x11::testing
