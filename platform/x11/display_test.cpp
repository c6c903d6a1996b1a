#include "platform/x11/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros (None, Status, Bool) would otherwise reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuvi::platform::x11 {
namespace {

TEST(DetectSession, Table) {
  struct Case {
    std::string_view display, wayland, type;
    SessionKind want;
  };
  const Case cases[] = {
      {":0", "", "x11", SessionKind::kX11},
      {":0", "wayland-0", "wayland", SessionKind::kX11},  // XWayland
      {"", "wayland-0", "wayland", SessionKind::kWaylandOnly},
      {"", "wayland-0", "", SessionKind::kWaylandOnly},
      {"", "", "wayland", SessionKind::kWaylandOnly},
      {"", "", "tty", SessionKind::kNone},
      {"", "", "", SessionKind::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectSession(c.display, c.wayland, c.type), c.want)
        << c.display << "|" << c.wayland << "|" << c.type;
  }
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        ::setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        ::unsetenv(it->name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(ConnectionOpen, UnsupportedWithoutDisplay) {
  {
    EnvGuard env;
    env.Set("DISPLAY", nullptr);
    env.Set("WAYLAND_DISPLAY", nullptr);
    env.Set("XDG_SESSION_TYPE", nullptr);
    auto c = Connection::Open();
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().Is(base::kErrUnsupported));
    EXPECT_NE(c.error().message().find("no X display"), std::string::npos);
  }
  {
    EnvGuard env;
    env.Set("DISPLAY", nullptr);
    env.Set("WAYLAND_DISPLAY", "wayland-0");
    auto c = Connection::Open();
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().Is(base::kErrUnsupported));
    EXPECT_NE(c.error().message().find("Wayland without XWayland"), std::string::npos);
  }
  // A display that no server serves.
  auto c = Connection::Open(":9999");
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(base::kErrUnsupported));
}

class DisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = testing::XvfbServer::Start(why_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << why_;
    auto c = Connection::Open(server_->display());
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    dpy_ = conn_->native();
  }
  void TearDown() override {
    for (auto w : windows_) XDestroyWindow(dpy_, w);
    if (dpy_ != nullptr) XSync(dpy_, False);
  }

  WindowId MakeWindow(WindowId parent, bool map) {
    WindowId w = XCreateSimpleWindow(dpy_, parent, 0, 0, 50, 50, 0, 0, 0);
    if (parent == conn_->root()) windows_.push_back(w);
    if (map) XMapWindow(dpy_, w);
    XSync(dpy_, False);
    return w;
  }
  void SetWindowProperty(WindowId w, std::string_view name, WindowId value) {
    XChangeProperty(dpy_, w, conn_->Atom(name), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(dpy_, False);
  }
  void SetRootWindowProperty(std::string_view name, WindowId value) {
    SetWindowProperty(conn_->root(), name, value);
  }
  void DeleteRootProperty(std::string_view name) {
    XDeleteProperty(dpy_, conn_->root(), conn_->Atom(name));
    XSync(dpy_, False);
  }

  static testing::XvfbServer* server_;
  static std::string why_;
  std::unique_ptr<Connection> conn_;
  _XDisplay* dpy_ = nullptr;
  std::vector<WindowId> windows_;
};
testing::XvfbServer* DisplayTest::server_ = nullptr;
std::string DisplayTest::why_;

TEST_F(DisplayTest, OwnerOfOwnWindowIsThisProcess) {
  ASSERT_TRUE(conn_->has_xres());
  WindowId w = MakeWindow(conn_->root(), false);
  EXPECT_EQ(conn_->WindowPid(w), ::getpid());
  auto owner = conn_->OwnerOf(w);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, ::getpid());
  EXPECT_EQ(owner->via, "x-resource");
  ASSERT_TRUE(owner->process);
  EXPECT_EQ(owner->process->exe_path, std::filesystem::read_symlink("/proc/self/exe").string());
  // A window that does not exist has no owner, and the error does not end the process.
  EXPECT_EQ(conn_->OwnerOf(0x7ffffff), std::nullopt);
  EXPECT_EQ(conn_->OwnerOf(0), std::nullopt);
}

TEST_F(DisplayTest, ActiveWindowFollowsInputFocusWithoutWindowManager) {
  WindowId top = MakeWindow(conn_->root(), true);
  WindowId child = MakeWindow(top, true);
  XSetInputFocus(dpy_, child, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  EXPECT_EQ(conn_->TopLevelOf(child), top);
  EXPECT_EQ(conn_->ActiveWindow(), top);
  XSetInputFocus(dpy_, PointerRoot, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  EXPECT_EQ(conn_->ActiveWindow(), std::nullopt);
}

TEST_F(DisplayTest, ActiveWindowFromEwmhProperty) {
  WindowId wm_check = MakeWindow(conn_->root(), false);
  WindowId active = MakeWindow(conn_->root(), true);
  WindowId focused = MakeWindow(conn_->root(), true);
  XSetInputFocus(dpy_, focused, RevertToParent, CurrentTime);
  SetRootWindowProperty("_NET_SUPPORTING_WM_CHECK", wm_check);
  SetRootWindowProperty("_NET_ACTIVE_WINDOW", active);
  // A check window that does not name itself is left over from a manager that is gone.
  EXPECT_EQ(conn_->ActiveWindow(), focused);
  SetWindowProperty(wm_check, "_NET_SUPPORTING_WM_CHECK", wm_check);
  EXPECT_EQ(conn_->ActiveWindow(), active);
  // An EWMH manager that says nothing is active is believed.
  SetRootWindowProperty("_NET_ACTIVE_WINDOW", 0);
  EXPECT_EQ(conn_->ActiveWindow(), std::nullopt);
  // A stale _NET_ACTIVE_WINDOW without a manager is not.
  SetRootWindowProperty("_NET_ACTIVE_WINDOW", active);
  DeleteRootProperty("_NET_SUPPORTING_WM_CHECK");
  EXPECT_EQ(conn_->ActiveWindow(), focused);
  DeleteRootProperty("_NET_ACTIVE_WINDOW");
}

TEST_F(DisplayTest, CardinalPropertyReadsOnlyTheAskedType) {
  // A property of another type than the one asked for reads as absent.
  WindowId w = MakeWindow(conn_->root(), false);
  unsigned long pid = 4242;
  XChangeProperty(dpy_, w, conn_->Atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSync(dpy_, False);
  EXPECT_EQ(conn_->CardinalProperty(w, "_NET_WM_PID", "CARDINAL"), 4242u);
  EXPECT_EQ(conn_->CardinalProperty(w, "_NET_WM_PID", "WINDOW"), std::nullopt);
  EXPECT_EQ(conn_->CardinalProperty(w, "_NET_NO_SUCH", "CARDINAL"), std::nullopt);
}

TEST(DisplayWithoutXRes, WindowPidFromNetWmPid) {
  std::string why;
  auto server = testing::XvfbServer::Start(why, {"-extension", "X-Resource"});
  if (!server) GTEST_SKIP() << why;
  auto c = Connection::Open(server->display());
  ASSERT_TRUE(c) << c.error().message();
  Connection& conn = **c;
  EXPECT_FALSE(conn.has_xres());
  _XDisplay* dpy = conn.native();
  WindowId w = XCreateSimpleWindow(dpy, conn.root(), 0, 0, 10, 10, 0, 0, 0);
  XSync(dpy, False);
  EXPECT_EQ(conn.WindowPid(w), std::nullopt);  // nothing says

  unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(dpy, w, conn.Atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSync(dpy, False);
  auto owner = conn.OwnerOf(w);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, ::getpid());
  EXPECT_EQ(owner->via, "net-wm-pid");
  ASSERT_TRUE(owner->process);
  EXPECT_EQ(owner->process->pid, ::getpid());

  // A PID from another machine names no local process.
  char host[] = "some-other-host.invalid";
  XTextProperty machine{reinterpret_cast<unsigned char*>(host), XA_STRING, 8, sizeof host - 1};
  XSetWMClientMachine(dpy, w, &machine);
  XSync(dpy, False);
  EXPECT_EQ(conn.WindowPid(w), std::nullopt);

  // Zero is no PID.
  pid = 0;
  XDeleteProperty(dpy, w, XA_WM_CLIENT_MACHINE);
  XChangeProperty(dpy, w, conn.Atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSync(dpy, False);
  EXPECT_EQ(conn.WindowPid(w), std::nullopt);
}

}  // namespace
}  // namespace zuvi::platform::x11
