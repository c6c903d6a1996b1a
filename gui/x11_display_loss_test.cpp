#include "gui/x11_display_loss.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "gui/sdl_host.h"
#include "platform/x11/display.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>

namespace zuvi::gui {
namespace {

// A connection the server has closed (as it closes every one when it goes away): the next
// request that waits for the server meets the loss.
Display* ClosedByTheServer(const std::string& display, Display* control) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return nullptr;
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSync(dpy, False);
  XKillClient(control, w);
  XSync(control, False);
  return dpy;
}

// Two connections the server closed, each used by a thread of its own at once, as the UI thread
// and a thread waking it use SDL's two when the session ends; with package_connection the
// display package opened one of its own afterwards, whose handler then comes first. Never returns
// while the handler ends the process.
void MeetTheLossOnTwoThreads(const std::string& display, bool package_connection) {
  XInitThreads();
  EndProcessOnDisplayLoss();
  std::unique_ptr<platform::x11::Connection> own;
  if (package_connection) {
    base::Result<std::unique_ptr<platform::x11::Connection>> opened =
        platform::x11::Connection::Open(display);
    if (!opened) std::_Exit(2);
    own = std::move(*opened);
  }
  Display* control = XOpenDisplay(display.c_str());
  if (control == nullptr) std::_Exit(3);
  Display* ui = ClosedByTheServer(display, control);
  Display* waking = ClosedByTheServer(display, control);
  if (ui == nullptr || waking == nullptr) std::_Exit(4);
  std::latch both(2);
  std::thread other([&] {
    both.arrive_and_wait();
    XSync(waking, False);
  });
  both.arrive_and_wait();
  XSync(ui, False);
  other.join();
}

// The process ends once, with code 1 and the reason, whichever thread meets the loss first.
TEST(DisplayLossTest, TwoThreadsMeetingALostServerEndTheProcessOnce) {
  std::string why;
  std::unique_ptr<platform::x11::testing::XvfbServer> x =
      platform::x11::testing::XvfbServer::Start(why);
  if (!x) GTEST_SKIP() << why;
  const std::string display = x->display();
  for (const bool package_connection : {false, true}) {
    SCOPED_TRACE(package_connection ? "with a connection of the display package" : "alone");
    EXPECT_EXIT(
        {
          MeetTheLossOnTwoThreads(display, package_connection);
          std::_Exit(5);
        },
        ::testing::ExitedWithCode(1), "the X server of display \"" + display + "\" went away\n");
  }
}

// A protocol error ends no app: here a request about a window that is gone, as SDL's wake-up of
// the UI thread names the window that thread may have just closed. The app is the process's
// first X user, as in the roles that show windows.
TEST(DisplayLossTest, AProtocolErrorLeavesTheAppRunning) {
  std::string why;
  std::unique_ptr<platform::x11::testing::XvfbServer> x =
      platform::x11::testing::XvfbServer::Start(why);
  if (!x) GTEST_SKIP() << why;
  const std::string display = x->display();
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own: no earlier X user
  EXPECT_EXIT(
      {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvi-no-bus", 1);
        base::ManualClock clock;
        base::Result<std::unique_ptr<SdlApp>> app = SdlApp::Create(clock);
        if (!app) std::_Exit(2);
        Display* dpy = XOpenDisplay(display.c_str());
        if (dpy == nullptr) std::_Exit(3);
        const Window gone = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(dpy, gone);
        XEvent wake{};
        wake.xclient.type = ClientMessage;
        wake.xclient.window = gone;
        wake.xclient.format = 32;
        XSendEvent(dpy, gone, False, NoEventMask, &wake);
        XSync(dpy, False);
        std::fprintf(stderr, "still running\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "still running\n");
}

}  // namespace
}  // namespace zuvi::gui
