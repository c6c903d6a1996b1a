// The panel's window on a real X server: opened on the target's monitor, hidden by Escape, opened
// again by the next activation in the same process, and applying the selected item with Enter.
#include "app/desktop/internal/quickpanel/panel_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/internal/quickpanel/x11_platform.h"
#include "app/desktop/internal/quickpanel/x11_test_util.h"
#include "base/clock.h"
#include "base/json.h"
#include "internal/localapi/test_server.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/windows.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro; base::Status below

namespace zuvi::quickpanel {
namespace {
namespace x11 = platform::x11;

class RecordingApplier : public ClipboardApplier {
 public:
  std::pair<std::string, base::Status> Apply(const base::Context&, const api::Client*,
                                             std::string_view id, bool plain) override {
    std::lock_guard lock(mu_);
    applied_.push_back(std::string(id) + (plain ? " plain" : ""));
    return {"mark", base::Err("clipboard refused in this test")};
  }
  bool Matches(std::string_view) override { return true; }
  std::vector<std::string> applied() {
    std::lock_guard lock(mu_);
    return applied_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> applied_;
};

class PanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = x11::testing::XvfbServer::Start(why_);
    if (!server_) GTEST_SKIP() << why_;
    auto c = x11::Connection::Open(server_->display());
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    dpy_ = conn_->native();
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    auto app = gui::SdlApp::Create(base::RealClock());
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    app_->SetResident(true);

    api::HistorySearchPage page;
    page.hits.resize(2);
    page.hits[0].item.id = "h1";
    page.hits[1].item.id = "h2";
    body_ = base::json::Marshal(page).value();
    service_ = std::make_unique<api::testing::ScriptedServer>(
        [this](const api::testing::RecordedRequest&) {
          return api::testing::JsonReply(200, body_);
        });
    client_ = std::make_unique<api::Client>(service_->socket_path());
  }

  void TearDown() override {
    panel_.reset();
    platform_.reset();
    app_.reset();
  }

  // The panel over the X11 platform and the SDL window, as the role builds it.
  void MakePanel() {
    X11PlatformOptions o;
    o.display = server_->display();
    auto opened = X11Platform::Open(std::move(o));
    ASSERT_TRUE(opened) << opened.error().message();
    platform_ = std::shared_ptr<Platform>(std::move(*opened));
    auto window = std::make_unique<SdlPanelWindow>(*app_, client_.get(), nullptr);
    window_ = window.get();
    panel_ = std::make_unique<PanelHost>(PanelHostOptions{
        .context = base::Context::Background(),
        .client = client_.get(),
        .clipboard = applier_,
        .platform = platform_,
        .dispatch = [this](std::function<void()> fn) { app_->Post(std::move(fn)); },
        .spawn = nullptr,
        .clock = nullptr,
        .window = std::move(window),
        .placement_mode = nullptr,
    });
    window_->Attach(panel_.get());
  }

  // Runs the app's loop until done() holds; false after 5 s.
  template <typename Pred>
  bool PumpUntil(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      app_->Pump();
      XSync(dpy_, False);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the server's round trip
    }
    return false;
  }

  bool Mapped(uint64_t handle) {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(dpy_, handle, &attrs) != 0 && attrs.map_state == IsViewable;
  }

  void Key(const char* name) {
    x11::KeyCode code = x11::KeycodeFor(*conn_, name);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XSync(dpy_, False);
  }

  std::string why_;
  std::unique_ptr<x11::testing::XvfbServer> server_;
  std::unique_ptr<x11::Connection> conn_;
  ::Display* dpy_ = nullptr;
  std::unique_ptr<gui::SdlApp> app_;
  std::string body_;
  std::unique_ptr<api::testing::ScriptedServer> service_;
  std::unique_ptr<api::Client> client_;
  std::shared_ptr<RecordingApplier> applier_ = std::make_shared<RecordingApplier>();
  std::shared_ptr<Platform> platform_;
  SdlPanelWindow* window_ = nullptr;
  std::unique_ptr<PanelHost> panel_;
};

TEST_F(PanelWindowTest, ActivationMapsTheWindowOnTheTargetsMonitorAndEscapeHidesIt) {
  auto target_app = testing::TargetProcess::Start(*server_);
  ASSERT_TRUE(target_app);
  MakePanel();
  XSetInputFocus(dpy_, target_app->window(), RevertToParent, CurrentTime);
  XSync(dpy_, False);
  base::Result<Target> target = platform_->Capture();
  ASSERT_TRUE(target) << target.error().message();
  ASSERT_EQ(target->ID, target_app->window());

  int shown = 0, hidden = 0;
  panel_->on_visibility = [&](bool v) { ++(v ? shown : hidden); };
  std::vector<std::string> events;
  panel_->timing_sink = [&](observability::QuickPanelSample s) {
    events.push_back(s.event + ":" + s.result + s.outcome);
  };
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    panel_->OpenWithTelemetry(*target, "", false, {});
    ASSERT_TRUE(panel_->OpenAndVisible());
    const uint64_t handle = window_->window()->native_handle();
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(PumpUntil([&] { return Mapped(handle); }));
    // Centred on the 800x600 monitor the target is on.
    auto rect = x11::WindowRect(*conn_, handle);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->x, (800 - kPanelWidth) / 2);
    EXPECT_EQ(rect->y, (600 - kPanelHeight) / 2);
    EXPECT_EQ(rect->width, kPanelWidth);
    // The recent items arrive from the service.
    ASSERT_TRUE(PumpUntil([&] { return window_->list().entries().size() == 2; }));

    ASSERT_TRUE(PumpUntil([&] { return conn_->ActiveWindow() == handle; }));
    Key("Escape");
    ASSERT_TRUE(PumpUntil([&] { return !panel_->OpenAndVisible(); }));
    EXPECT_EQ(panel_->Outcome(), "dismissed_escape");
    EXPECT_EQ(window_->window(), nullptr);
    XSync(dpy_, False);
    EXPECT_FALSE(x11::WindowExists(*conn_, handle));
  }
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(hidden, 2);
  // Each opening succeeded once its items arrived, and ended with Escape.
  const std::vector<std::string> one = {"open_duration:", "open_attempt:succeeded",
                                        "session:dismissed_escape"};
  std::vector<std::string> want = one;
  want.insert(want.end(), one.begin(), one.end());
  EXPECT_EQ(events, want);
  EXPECT_TRUE(applier_->applied().empty());
}

TEST_F(PanelWindowTest, EnterAppliesTheSelectedItemThroughTheController) {
  auto target_app = testing::TargetProcess::Start(*server_);
  ASSERT_TRUE(target_app);
  MakePanel();
  XSetInputFocus(dpy_, target_app->window(), RevertToParent, CurrentTime);
  XSync(dpy_, False);
  base::Result<Target> target = platform_->Capture();
  ASSERT_TRUE(target) << target.error().message();
  ASSERT_EQ(target->ID, target_app->window());
  panel_->OpenWithTelemetry(*target, "", false, {});
  const uint64_t handle = window_->window()->native_handle();
  ASSERT_TRUE(PumpUntil(
      [&] { return window_->list().entries().size() == 2 && conn_->ActiveWindow() == handle; }));
  Key("Down");
  Key("Return");
  ASSERT_TRUE(PumpUntil([&] { return !applier_->applied().empty(); }));
  EXPECT_EQ(applier_->applied(), std::vector<std::string>{"h2"});
  // The apply failed: the panel stays open with the controller's message.
  ASSERT_TRUE(PumpUntil([&] { return !panel_->controller().Busy(); }));
  EXPECT_TRUE(panel_->OpenAndVisible());
}

TEST_F(PanelWindowTest, TheWindowFollowsTheAppsThemeSource) {
  MakePanel();
  const bool system_dark = app_->preferences().dark_mode;
  app_->SetThemeSource("dark");
  // A window opened later takes the appearance in force.
  panel_->OpenWithTelemetry({}, "", false, {});
  ASSERT_TRUE(panel_->OpenAndVisible());
  ASSERT_TRUE(PumpUntil([&] { return window_->window()->last_frame().frame > 0; }));
  EXPECT_TRUE(window_->window()->ui().theme().dark);
  struct Case {
    const char* source;
    bool dark;
  };
  for (const Case& c : {Case{"light", false}, Case{"dark", true}, Case{"system", system_dark},
                        Case{"sepia", system_dark}}) {
    SCOPED_TRACE(c.source);
    const bool changes = window_->window()->ui().theme().dark != c.dark;
    const uint64_t before = window_->window()->last_frame().frame;
    app_->SetThemeSource(c.source);
    EXPECT_EQ(app_->theme_source(), c.source);
    EXPECT_EQ(app_->dark(), c.dark);
    EXPECT_EQ(window_->window()->ui().theme().dark, c.dark);
    // A change of appearance is painted without waiting for input.
    if (changes) {
      ASSERT_TRUE(PumpUntil([&] { return window_->window()->last_frame().frame > before; }));
    }
  }
  app_->SetThemeSource("system");
}

TEST_F(PanelWindowTest, UnderAWindowManagerThePanelIsActivated) {
  auto wm = x11::testing::WindowManager::Start(*server_, *conn_, why_);
  if (!wm) GTEST_SKIP() << why_;
  MakePanel();
  panel_->OpenWithTelemetry({}, "", false, {});
  ASSERT_TRUE(panel_->OpenAndVisible());
  const uint64_t handle = window_->window()->native_handle();
  ASSERT_TRUE(PumpUntil([&] { return conn_->ActiveWindow() == handle; }));
  ASSERT_TRUE(PumpUntil([&] { return panel_->Focused(); }));
  Key("Escape");
  ASSERT_TRUE(PumpUntil([&] { return !panel_->OpenAndVisible(); }));
}

}  // namespace
}  // namespace zuvi::quickpanel
