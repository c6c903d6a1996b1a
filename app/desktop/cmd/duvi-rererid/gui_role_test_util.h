// The gui role as it runs for real: this test executable started as the desktop program (its gui
// role builds a stand-in main window, test_program.cpp) on a private X server with a window
// manager where one is installed, a private session bus, the real helper role and the real
// service.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/desktop_test_util.h"
#include "base/fs.h"
#include "platform/dbus_test_util.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuvi::desktopcli::testing {

namespace xt = platform::x11::testing;

// The client window that carries _NET_WM_PID pid under w, or 0.
inline Window ClientOf(Display* dpy, Window w, long pid) {
  Atom net_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data != nullptr) {
    const long owner = n == 1 ? static_cast<long>(*reinterpret_cast<unsigned long*>(data)) : 0;
    XFree(data);
    if (owner == pid) return w;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = ClientOf(dpy, children[i], pid);
  if (children != nullptr) XFree(children);
  return found;
}

// What the window manager sends when the user closes a window.
inline void AskToClose(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XFlush(dpy);
}

// What window w shows, as a PPM picture; "" when it cannot be read.
inline std::string WindowPicture(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (w == 0 || XGetWindowAttributes(dpy, w, &a) == 0) return "";
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (img == nullptr) return "";
  std::string ppm = "P6\n" + std::to_string(a.width) + " " + std::to_string(a.height) + "\n255\n";
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      ppm += static_cast<char>((px >> 16) & 0xff);
      ppm += static_cast<char>((px >> 8) & 0xff);
      ppm += static_cast<char>(px & 0xff);
    }
  }
  XDestroyImage(img);
  return ppm;
}

// Where w's top-level window lies among the root's children, bottom first; -1 when it does not.
inline int StackingIndex(platform::x11::Connection& c, Window w) {
  const Window top = c.TopLevelOf(w).value_or(w);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  int at = -1;
  if (XQueryTree(c.native(), c.root(), &root, &parent, &children, &n) == 0) return at;
  for (unsigned int i = 0; i < n; ++i) {
    if (children[i] == top) at = static_cast<int>(i);
  }
  if (children != nullptr) XFree(children);
  return at;
}

class GuiRoleTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    std::string why;
    x_ = xt::XvfbServer::Start(why);
    if (!x_) GTEST_SKIP() << why;
    display_ = x_->display();
    auto conn = platform::x11::Connection::Open(display_);
    ASSERT_TRUE(conn) << conn.error().message();
    conn_ = std::move(*conn);
    wm_ = xt::WindowManager::Start(*x_, *conn_, why);  // without one the role runs all the same
    ASSERT_FALSE(bus_.address().empty());
    bus_address_ = bus_.address();
    program_ = platform::ExecutablePath().value();
    extra_env_ = {"ZUVI_TEST_PROGRAM=1"};
  }
  void TearDown() override {
    if (gui_) {
      (void)gui_->Kill();
      (void)gui_->Wait();
    }
    conn_.reset();
    DesktopTest::TearDown();
  }

  void WriteConfig(const std::string& toml) {
    ASSERT_TRUE(base::AtomicReplace(dir_ + "/config.toml", toml));
  }

  // Starts the gui role as a user's start of it does.
  void StartGui() {
    platform::SpawnOptions o;
    o.argv = {program_, "--role", "gui"};
    o.env = {"ZUVI_HOME=" + dir_, "ZUVI_SOCK=" + sock_, "HOME=" + dir_,
             "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "DISPLAY=" + display_};
    for (const std::string& e : extra_env_) o.env.push_back(e);
    AddPassedEnv(o.env);
    // Its standard error goes to a log in the profile (a sanitizer's report, to the test
    // program's report files).
    auto log = platform::OpenAppendLog(dir_ + "/gui-stderr.log");
    ASSERT_TRUE(log) << log.error().message();
    o.stderr_fd = log->fd();
    auto p = platform::Spawn(o);
    ASSERT_TRUE(p) << p.error().message();
    gui_ = std::move(*p);
  }

  // Waits until cond holds (30 s at most).
  bool Eventually(const std::function<bool()>& cond) {
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    while (!cond()) {
      if (!ctx.SleepFor(50)) return cond();
    }
    return true;
  }
  std::string MainWindowLog() {
    return base::ReadFile(dir_ + "/main-window.log", 1 << 20).value_or("");
  }
  bool Answers(const std::string& role) {
    return Exec({"--role", role, "--command", "probe"}).code == 0;
  }
  std::string ProbedPid(const std::string& role) {
    Outcome probe = Exec({"--role", role, "--command", "probe"});
    const size_t at = probe.out.find("\"pid\":");
    return at == std::string::npos ? "" : probe.out.substr(at, probe.out.find(',', at) - at);
  }
  // The role's main window is up: the helper started the runtime and the window was buil
  void WaitForMainWindow() {
    ASSERT_TRUE(Eventually([&] { return MainWindowLog().starts_with("built\n"); }))
        << MainWindowLog();
    api::Client c(sock_);
    ASSERT_TRUE(c.Service(ctx_));
    ASSERT_TRUE(Answers("helper"));
  }
  Window GuiWindow() {
    Window w = 0;
    Eventually([&] {
      w = ClientOf(conn_->native(), conn_->root(), static_cast<long>(gui_->pid()));
      return w != 0;
    });
    return w;
  }
  // Another program copies text: xclip, which serves it until the clipboard is taken from it (in a
  // session of its own, so that it outlives the shell that started it).
  void Copy(const std::string& text) {
    Outcome copied =
        Run({"/bin/sh", "-c",
             "printf '%s' \"$0\" | setsid xclip -selection clipboard >/dev/null 2>&1", text});
    ASSERT_EQ(copied.code, 0) << copied.out;
  }
  // What the gui process wrote to its standard error.
  std::string GuiLog() { return base::ReadFile(dir_ + "/gui-stderr.log", 1 << 16).value_or(""); }
  // The gui process's exit status.
  int GuiExit() {
    auto exited = gui_->Wait();
    gui_.reset();
    return exited.value_or(-1000);
  }

  std::unique_ptr<xt::XvfbServer> x_;
  std::unique_ptr<platform::x11::Connection> conn_;
  std::unique_ptr<xt::WindowManager> wm_;
  platform::testing::TestSessionBus bus_;
  std::unique_ptr<platform::Process> gui_;
};

}  // namespace zuvi::desktopcli::testing
