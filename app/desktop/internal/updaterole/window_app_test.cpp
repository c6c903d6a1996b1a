// The update role's real window on a private X server with a window manager (Xvfb and openbox):
// as a process against the scripted service of the role's tests, and in this process against the
// role's scripted services in each stage, light and dark. ZUVI_SCREENSHOT_DIR keeps a picture of
// each.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/updaterole/in_process_role_test_util.h"
#include "app/desktop/internal/updaterole/role_fixture.h"
#include "app/desktop/internal/updaterole/scripted_app_test_util.h"
#include "app/desktop/internal/updaterole/scripted_services_test_util.h"
#include "app/desktop/internal/updaterole/window_app.h"
#include "platform/x11/display.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Last: Xlib defines names such as Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace zuvi::updaterole {
namespace {

namespace xt = platform::x11::testing;
using updatewindow::UpdateStage;

constexpr int kWidth = 600, kHeight = 430;  // the window's content
constexpr int kPadding = 24;

// A private X server with openbox, named by DISPLAY while it runs (for this process and the
// processes it starts).
class PrivateDisplay {
 public:
  static std::unique_ptr<PrivateDisplay> Start(std::string& why) {
    std::unique_ptr<PrivateDisplay> d(new PrivateDisplay());
    d->server_ = xt::XvfbServer::Start(why);
    if (!d->server_) return nullptr;
    auto conn = platform::x11::Connection::Open(d->server_->display());
    if (!conn) {
      why = conn.error().message();
      return nullptr;
    }
    d->conn_ = std::move(*conn);
    d->wm_ = xt::WindowManager::Start(*d->server_, *d->conn_, why);
    if (!d->wm_) return nullptr;
    d->Set("DISPLAY", d->server_->display());
    // No session bus: without one a display invites the bus library to launch a bus of its own,
    // forking this threaded process; nothing in these tests needs a bus.
    d->Set("DBUS_SESSION_BUS_ADDRESS",
           "unix:path=" + ::testing::TempDir() + "zuvi-no-bus-" + d->server_->display().substr(1));
    return d;
  }
  ~PrivateDisplay() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  Display* dpy() const { return conn_->native(); }
  platform::x11::Connection& conn() { return *conn_; }

  // A window of the test's own that holds the input focus.
  ::Window FocusedHolder() {
    ::Window w = XCreateSimpleWindow(dpy(), conn_->root(), 0, 0, 400, 300, 0, 0, 0xffffff);
    XStoreName(dpy(), w, "holder");
    XMapWindow(dpy(), w);
    XSync(dpy(), False);
    EXPECT_TRUE(xt::WaitUntil(dpy(), [&] { return Viewable(w); }));
    XSetInputFocus(dpy(), w, RevertToParent, CurrentTime);
    EXPECT_TRUE(xt::WaitUntil(dpy(), [&] { return xt::FocusedWindow(dpy()) == w; }));
    return w;
  }
  bool Viewable(::Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy(), w, &a) != 0 && a.map_state == IsViewable;
  }
  // The pixel at a point of a viewable window (0xRRGGBB).
  uint32_t Pixel(::Window w, int x, int y) {
    XImage* img = XGetImage(dpy(), w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return 0;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  }
  // The whole screen as a picture named name, when pictures are asked for.
  void Screenshot(const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') return;
    platform::SpawnOptions so;
    so.argv = {"/usr/bin/import", "-display", server_->display(),
               "-window",         "root",     std::string(dir) + "/" + name + ".png"};
    so.env = server_->ChildEnv();
    if (auto p = platform::Spawn(so)) (void)(*p)->Wait();
  }

 private:
  PrivateDisplay() = default;
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::unique_ptr<xt::XvfbServer> server_;
  std::unique_ptr<platform::x11::Connection> conn_;
  std::unique_ptr<xt::WindowManager> wm_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // restored at the end
};

// The top-level window titled title on the display, or 0.
::Window FindWindow(Display* display, const std::string& title) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  ::Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n) == 0) return 0;
  for (unsigned int i = 0; i < n && found == 0; ++i) {
    std::vector<::Window> stack{children[i]};
    while (!stack.empty() && found == 0) {
      ::Window w = stack.back();
      stack.pop_back();
      char* name = nullptr;
      if (XFetchName(display, w, &name) != 0 && name != nullptr) {
        if (title == name) found = w;
        XFree(name);
      }
      ::Window r = 0, p = 0, *kids = nullptr;
      unsigned int m = 0;
      if (XQueryTree(display, w, &r, &p, &kids, &m) != 0) {
        stack.insert(stack.end(), kids, kids + m);
        if (kids != nullptr) XFree(kids);
      }
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool Near(uint32_t pixel, gui::Color c, int tolerance) {
  const int r = int(pixel >> 16 & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel & 0xFF);
  return std::abs(r - c.r) <= tolerance && std::abs(g - c.g) <= tolerance &&
         std::abs(b - c.b) <= tolerance;
}

// Whether the window's content is painted in the theme: its background where nothing else is
// drawn (the padding's corner).
bool InTheme(PrivateDisplay& x, ::Window w, bool dark) {
  const desktopkit::Kit kit = desktopkit::For(dark);
  return Near(x.Pixel(w, 4, 4), kit.Color("background-primary-default"), 3);
}

// Whether the last button of the row (at the right, in the padding's inner edge) is a primary
// one: some pixel on a column through it lies between the primary fill's two gradient colours.
bool PrimaryButtonLast(PrivateDisplay& x, ::Window w, bool dark) {
  const auto [from, to] = desktopkit::For(dark).Base().Gradient("button-primary-default");
  auto within = [&](uint32_t p) {
    const int v[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
    const int a[3] = {from.r, from.g, from.b}, b[3] = {to.r, to.g, to.b};
    for (int i = 0; i < 3; ++i) {
      if (v[i] < std::min(a[i], b[i]) - 6 || v[i] > std::max(a[i], b[i]) + 6) return false;
    }
    return true;
  };
  const int col = kWidth - kPadding - 4;
  for (int y = kHeight - kPadding - 2; y > kHeight - kPadding - 64; y -= 2) {
    if (within(x.Pixel(w, col, y))) return true;
  }
  return false;
}

// ---- the role as a process ----

class UpdateWindowProcessTest : public UpdateRoleTest {
 protected:
  void SetUp() override {
    std::string why;
    display_ = PrivateDisplay::Start(why);
    if (!display_) GTEST_SKIP() << why;
    UpdateRoleTest::SetUp();
  }
  void TearDown() override {
    if (display_) UpdateRoleTest::TearDown();
    display_.reset();
  }
  std::unique_ptr<PrivateDisplay> display_;
};

// The role's real window comes up painted in its theme: an offer above the focused window but
// without its focus (until the user asks to check), a plain start asked to check in front with the
// focus.
TEST_F(UpdateWindowProcessTest, AnOfferShowsWithoutTheFocusAndACheckTakesIt) {
  struct Case {
    const char* name;
    bool offer;  // else a plain start asked to "check"
    bool newer;  // the service offers a newer build
    bool dark;
  } cases[] = {
      {"offer-light", true, true, false},
      {"offer-dark", true, true, true},
      {"up-to-date-light", false, false, false},
      {"up-to-date-dark", false, false, true},
  };
  Display* dpy = display_->dpy();
  const std::string archive = Release();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const ::Window holder = display_->FocusedHolder();
    Serve(archive, archive, tc.newer ? kNext : testing::kCurrentVersion);
    StartWindowRole(tc.offer, "",
                    {"ZUVI_TEST_UPDATE_WINDOW=sdl",
                     std::string("ZUVI_TEST_COLOR_MODE=") + (tc.dark ? "dark" : "light")});
    candidate_gate_.Set();
    if (!tc.offer) {
      ASSERT_TRUE(Send("check"));
    }
    ::Window w = 0;
    ASSERT_TRUE(xt::WaitUntil(
        dpy,
        [&] {
          if (w == 0) w = FindWindow(dpy, "Software Update");
          return w != 0 && display_->Viewable(w) && InTheme(*display_, w, tc.dark);
        },
        std::chrono::milliseconds(kWaitMs)));
    ASSERT_TRUE(xt::WindowManagerCaughtUp(dpy, display_->conn().root()));
    // Neither maximised nor resized (whether full screen is offered is the manager's choice).
    const std::vector<unsigned long> allowed =
        display_->conn().CardinalList(w, "_NET_WM_ALLOWED_ACTIONS", "ATOM");
    for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                               "_NET_WM_ACTION_RESIZE"}) {
      EXPECT_EQ(std::count(allowed.begin(), allowed.end(), display_->conn().Atom(action)), 0)
          << action;
    }
    EXPECT_FALSE(allowed.empty()) << "the manager lists what the window allows";
    if (tc.offer) {
      EXPECT_EQ(xt::FocusedWindow(dpy), holder) << "the offer leaves the focus where it was";
      EXPECT_TRUE(xt::StackedAbove(display_->conn(), w, holder)) << "yet it is seen";
      display_->Screenshot(std::string("update-role-") + tc.name);
      // The user asks to check: the window shown unfocused comes to the front with the focus.
      ASSERT_TRUE(Send("check"));
      EXPECT_TRUE(xt::WaitUntil(dpy, [&] { return xt::FocusedWindow(dpy) == w; }));
    } else {
      EXPECT_TRUE(xt::WaitUntil(dpy, [&] { return xt::FocusedWindow(dpy) == w; }));
      display_->Screenshot(std::string("update-role-") + tc.name);
    }
    ASSERT_TRUE(Send("quit"));
    WaitForRoleExit();
    EXPECT_FALSE(role_.exit->error) << role_.exit->error->message();
    XDestroyWindow(dpy, holder);
    XSync(dpy, False);
  }
}

// ---- the window in this process, in each stage ----

// The real window, watched: the stages it was asked to draw, and a scripted user who presses the
// named buttons as soon as a stage offers them.
class WatchedApp final : public WindowApp {
 public:
  WatchedApp(std::unique_ptr<WindowApp> inner, std::vector<std::string> presses)
      : inner_(std::move(inner)), presses_(std::move(presses)) {}

  void Attach(WindowController* controller) override {
    controller_ = controller;
    inner_->Attach(controller);
  }
  base::Status Run(std::function<void()> ready) override { return inner_->Run(std::move(ready)); }
  void Post(std::function<void()> fn) override { inner_->Post(std::move(fn)); }
  void Show(bool focus) override {
    inner_->Show(focus);
    std::lock_guard lock(mu_);
    handle_ = inner_->NativeHandle();
  }
  bool Visible() const override { return inner_->Visible(); }
  uint64_t NativeHandle() const override { return inner_->NativeHandle(); }
  void Redraw() override {
    inner_->Redraw();
    const updatewindow::Model m = controller_->model();
    {
      std::lock_guard lock(mu_);
      stage_ = m.Stage;
      cv_.notify_all();
    }
    if (std::optional<std::string> press = testing::OfferedPress(m, presses_)) {
      if (pressed_.insert(*press).second) {
        Post([this, press = *press] { controller_->Action(press); });
      }
    }
  }
  void Quit() override { inner_->Quit(); }

  // Waits until the window was asked to draw stage; its native handle then.
  base::Result<uint64_t> WaitForStage(UpdateStage stage) {
    auto [c, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
    std::unique_lock lock(mu_);
    ZUVI_RETURN_IF_ERROR(c.Wait(lock, cv_, [&] { return stage_ == stage && handle_ != 0; }));
    return handle_;
  }

 private:
  std::unique_ptr<WindowApp> inner_;
  std::vector<std::string> presses_;
  std::set<std::string> pressed_;  // each press once
  WindowController* controller_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<UpdateStage> stage_;  // guarded by mu_
  uint64_t handle_ = 0;               // guarded by mu_
};

class UpdateWindowStagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    display_ = PrivateDisplay::Start(why);
    if (!display_) GTEST_SKIP() << why;
    dir_ = base::UniqueName(::testing::TempDir() + "zuvi-update-window-");
    ASSERT_TRUE(base::Mkdir(dir_, 0700));
    dir_ = base::Canonical(dir_).value();
  }
  void TearDown() override {
    if (!dir_.empty()) (void)base::RemoveAll(dir_);
    display_.reset();
  }

  std::unique_ptr<PrivateDisplay> display_;
  std::string dir_;
};

// Each stage comes up drawn in the theme, with a primary button last where the stage's last
// button is one (retry, download, restart).
TEST_F(UpdateWindowStagesTest, EachStageIsDrawnInTheThemeLightAndDark) {
  const Selection update = testing::Update(
      "2.5.0-build.9",
      "• Faster sync over the local network\n• Fixes the history list in dark mode\n"
      "• 同步更快，更省电");
  struct Case {
    const char* name;
    testing::CheckResult found;
    bool hold_check;    // the check goes on
    bool hold_install;  // the download goes on
    std::vector<std::string> presses;
    UpdateStage stage;
    bool primary_last;
  } cases[] = {
      {"checking", std::optional<Selection>(), true, false, {}, UpdateStage::kChecking, false},
      {"available", update, false, false, {}, UpdateStage::kAvailable, true},
      {"downloading", update, false, true, {"download"}, UpdateStage::kDownloading, false},
      {"ready", update, false, false, {"download"}, UpdateStage::kReadyToRestart, true},
      {"failed", base::Err("offline"), false, false, {}, UpdateStage::kFailed, true},
  };
  Display* dpy = display_->dpy();
  for (bool dark : {false, true}) {
    for (const Case& tc : cases) {
      const std::string name = std::string(tc.name) + (dark ? "-dark" : "-light");
      SCOPED_TRACE(name);
      testing::FakeServices services;
      services.results = {tc.found};
      services.hold_check = tc.hold_check;
      services.hold_install = tc.hold_install;
      WatchedApp* watched = nullptr;
      testing::InProcessRole role;
      WindowRoleOptions o;
      o.update.dir = dir_;
      o.services = &services;
      role.Start(o, [&, dark]() -> base::Result<std::unique_ptr<WindowApp>> {
        SdlWindowSettings s;
        s.color_mode = dark ? "dark" : "light";
        s.language = "en";
        ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<WindowApp> app, OpenSdlWindowApp(s));
        auto w = std::make_unique<WatchedApp>(std::move(app), tc.presses);
        watched = w.get();
        return std::unique_ptr<WindowApp>(std::move(w));
      });
      base::Status checked = role.Send("check");  // answered once the application is ready
      if (!checked && role.WaitEnded()) {
        base::Status ran = role.Join();
        FAIL() << checked.error().message()
               << "; the role: " << (ran ? std::string("ended") : ran.error().message());
      }
      ASSERT_TRUE(checked) << checked.error().message();
      base::Result<uint64_t> handle = watched->WaitForStage(tc.stage);
      ASSERT_TRUE(handle) << handle.error().message();
      const ::Window w = static_cast<::Window>(*handle);
      EXPECT_TRUE(xt::WaitUntil(
          dpy,
          [&] {
            return display_->Viewable(w) && InTheme(*display_, w, dark) &&
                   PrimaryButtonLast(*display_, w, dark) == tc.primary_last;
          },
          std::chrono::milliseconds(kWaitMs)));
      display_->Screenshot("update-window-" + name);
      services.Release();
      role.Quit();
      base::Status result = role.Join();
      EXPECT_TRUE(result) << result.error().message();
    }
  }
}

}  // namespace
}  // namespace zuvi::updaterole
