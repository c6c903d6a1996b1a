#include "platform/x11/windows.h"

#include <gtest/gtest.h>

#include "platform/x11/monitors.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuvi::platform::x11 {
namespace {

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::XvfbServer::Start(why_);
    if (!server_) GTEST_SKIP() << why_;
    auto c = Connection::Open(server_->display());
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    dpy_ = conn_->native();
  }

  WindowId MakeWindow(int x, int y, int w, int h) {
    WindowId win = XCreateSimpleWindow(dpy_, conn_->root(), x, y, w, h, 0, 0, 0);
    XSelectInput(dpy_, win, StructureNotifyMask | FocusChangeMask | PropertyChangeMask);
    XMapWindow(dpy_, win);
    XSync(dpy_, False);
    return win;
  }
  bool WaitMapped(WindowId w) {
    return testing::WaitUntil(dpy_, [&] {
      XWindowAttributes a{};
      return XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable;
    });
  }

  std::string why_;
  std::unique_ptr<testing::XvfbServer> server_;
  std::unique_ptr<Connection> conn_;
  Display* dpy_ = nullptr;
};

TEST_F(WindowsTest, RectPointerAndShellWindows) {
  WindowId w = MakeWindow(30, 40, 200, 100);
  EXPECT_TRUE(WindowExists(*conn_, w));
  EXPECT_FALSE(WindowExists(*conn_, 0));
  EXPECT_FALSE(WindowExists(*conn_, 0x7ffffff));
  EXPECT_EQ(WindowRect(*conn_, w), (ScreenRect{30, 40, 200, 100}));
  EXPECT_EQ(WindowRect(*conn_, 0x7ffffff), std::nullopt);
  EXPECT_FALSE(IsMinimized(*conn_, w));
  EXPECT_FALSE(IsShellWindow(*conn_, w));

  XUnmapWindow(dpy_, w);
  XSync(dpy_, False);
  EXPECT_TRUE(IsMinimized(*conn_, w));
  EXPECT_EQ(WindowRect(*conn_, w), std::nullopt);

  // Desktop and dock windows are never targets; neither is "no window".
  Atom type = conn_->Atom("_NET_WM_WINDOW_TYPE_DOCK");
  XChangeProperty(dpy_, w, conn_->Atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  XSync(dpy_, False);
  EXPECT_TRUE(IsShellWindow(*conn_, w));
  EXPECT_TRUE(IsShellWindow(*conn_, 0));

  XWarpPointer(dpy_, None, conn_->root(), 0, 0, 0, 0, 123, 234);
  XSync(dpy_, False);
  EXPECT_EQ(PointerPosition(*conn_), (ScreenPoint{123, 234}));
}

TEST_F(WindowsTest, ActivateWithoutManagerSetsInputFocus) {
  WindowId a = MakeWindow(0, 0, 100, 100);
  WindowId b = MakeWindow(200, 0, 100, 100);
  ASSERT_TRUE(ActivateWindow(*conn_, a));
  EXPECT_EQ(conn_->ActiveWindow(), a);
  // A window unmapped (as good as minimised without a manager) is mapped again and focused.
  XUnmapWindow(dpy_, b);
  XSync(dpy_, False);
  ASSERT_TRUE(ActivateWindow(*conn_, b));
  EXPECT_EQ(conn_->ActiveWindow(), b);
  EXPECT_FALSE(IsMinimized(*conn_, b));
  EXPECT_FALSE(ActivateWindow(*conn_, 0x7ffffff));
}

TEST_F(WindowsTest, ActivateUnderManagerRestoresAndRaises) {
  auto wm = testing::WindowManager::Start(*server_, *conn_, why_);
  if (!wm) GTEST_SKIP() << why_;
  WindowId a = MakeWindow(0, 0, 100, 100);
  WindowId b = MakeWindow(200, 0, 100, 100);
  ASSERT_TRUE(WaitMapped(a));
  ASSERT_TRUE(WaitMapped(b));
  XSelectInput(dpy_, conn_->root(), PropertyChangeMask);
  ASSERT_TRUE(ActivateWindow(*conn_, a));
  ASSERT_TRUE(testing::WaitUntil(dpy_, [&] { return conn_->ActiveWindow() == a; }));

  // The frame the manager adds is part of the window's rectangle.
  auto rect = WindowRect(*conn_, a);
  ASSERT_TRUE(rect);
  EXPECT_GE(rect->width, 100);

  // Minimised through the manager, then brought back.
  XIconifyWindow(dpy_, b, DefaultScreen(dpy_));
  XSync(dpy_, False);
  ASSERT_TRUE(testing::WaitUntil(dpy_, [&] { return IsMinimized(*conn_, b); }));
  ASSERT_TRUE(ActivateWindow(*conn_, b));
  // The manager may make it the active window a moment before it shows it again.
  EXPECT_TRUE(testing::WaitUntil(
      dpy_, [&] { return conn_->ActiveWindow() == b && !IsMinimized(*conn_, b); }))
      << "active " << conn_->ActiveWindow().value_or(0) << ", minimised " << IsMinimized(*conn_, b);
}

// The order of the root's children, bottom first, among the top-level windows of a and b.
std::vector<WindowId> Stacking(Connection& c, WindowId a, WindowId b) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  std::vector<WindowId> order;
  if (XQueryTree(c.native(), c.root(), &root, &parent, &children, &n) == 0) return order;
  const WindowId ta = c.TopLevelOf(a).value_or(a), tb = c.TopLevelOf(b).value_or(b);
  for (unsigned int i = 0; i < n; ++i) {
    if (children[i] == ta) order.push_back(a);
    if (children[i] == tb) order.push_back(b);
  }
  if (children != nullptr) XFree(children);
  return order;
}

// Restacking puts a window above another and leaves the focus where it was, with a manager and
// without one.
TEST_F(WindowsTest, RestackAboveRaisesWithoutActivating) {
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed);
    std::unique_ptr<testing::WindowManager> wm;
    if (managed) {
      wm = testing::WindowManager::Start(*server_, *conn_, why_);
      if (!wm) GTEST_SKIP() << why_;
    }
    WindowId low = MakeWindow(0, 0, 100, 100);
    WindowId high = MakeWindow(50, 50, 100, 100);
    ASSERT_TRUE(WaitMapped(low));
    ASSERT_TRUE(WaitMapped(high));
    ASSERT_TRUE(ActivateWindow(*conn_, high));
    ASSERT_TRUE(testing::WaitUntil(dpy_, [&] { return conn_->ActiveWindow() == high; }));
    ASSERT_TRUE(testing::WaitUntil(dpy_, [&] {
      return Stacking(*conn_, low, high) == std::vector<WindowId>{low, high};
    }));

    ASSERT_TRUE(RestackAbove(*conn_, low, high));
    EXPECT_TRUE(testing::WaitUntil(dpy_, [&] {
      return Stacking(*conn_, low, high) == std::vector<WindowId>{high, low};
    }));
    EXPECT_EQ(conn_->ActiveWindow(), high);
    EXPECT_FALSE(RestackAbove(*conn_, low, 0x7ffffff));
    XDestroyWindow(dpy_, low);
    XDestroyWindow(dpy_, high);
    XSync(dpy_, False);
  }
}

TEST(Intersect, Table) {
  struct Case {
    ScreenRect bounds, area, want;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {0, 30, 1920, 1050}, {0, 30, 1920, 1050}},
      {{1920, 0, 1280, 1024}, {0, 30, 3200, 1050}, {1920, 30, 1280, 994}},
      {{0, 0, 800, 600}, {900, 0, 100, 100}, {0, 0, 800, 600}},  // apart: the bounds
      {{0, 0, 800, 600}, {800, 0, 100, 100}, {0, 0, 800, 600}},  // touching edges only
  };
  for (const Case& c : cases) EXPECT_EQ(Intersect(c.bounds, c.area), c.want);
}

TEST_F(WindowsTest, MonitorsAndWorkArea) {
  std::vector<Monitor> monitors = Monitors(*conn_);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].bounds, (ScreenRect{0, 0, 800, 600}));
  EXPECT_EQ(monitors[0].work_area, monitors[0].bounds);
  EXPECT_EQ(WorkArea(*conn_), std::nullopt);

  // Two desktops, the second current, with a panel at the top.
  unsigned long areas[8] = {0, 0, 800, 600, 0, 24, 800, 576};
  XChangeProperty(dpy_, conn_->root(), conn_->Atom("_NET_WORKAREA"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(areas), 8);
  unsigned long current = 1;
  XChangeProperty(dpy_, conn_->root(), conn_->Atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&current), 1);
  XSync(dpy_, False);
  EXPECT_EQ(WorkArea(*conn_), (ScreenRect{0, 24, 800, 576}));
  monitors = Monitors(*conn_);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].work_area, (ScreenRect{0, 24, 800, 576}));
  EXPECT_NE(monitors[0].id, 0u);
}

}  // namespace
}  // namespace zuvi::platform::x11
