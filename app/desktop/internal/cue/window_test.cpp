// The cue window on a real X server (Xvfb with openbox): it shows the current slot's pill without
// taking the focus from the window below and reports the visible cue; clicks outside the pill go
// to the window below, and a click on its action triggers it with the focus left where it was.
#include "app/desktop/internal/cue/window.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/desktop/internal/cue/pill.h"
#include "app/desktop/internal/cue/placement.h"
#include "base/clock.h"
#include "base/json.h"
#include "internal/localapi/test_server.h"
#include "platform/process.h"
#include "platform/x11/display.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros must not meet the headers above.
#include "platform/x11/panel_test_util.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace zuvi::cue {
namespace {

namespace xt = platform::x11::testing;
using api::testing::JsonReply;
using api::testing::RecordedRequest;
using api::testing::ScriptedReply;
using api::testing::ScriptedServer;

TEST(CueWindowTest, ShowsTheSlotWithoutTakingTheFocusAndReportsItVisible) {
  std::string why;
  auto x = xt::ManagedDisplay::Start(why);
  if (!x) GTEST_SKIP() << why;
  ASSERT_TRUE(x->conn) << why;
  Display* d = x->conn->native();

  Window below = XCreateSimpleWindow(d, x->conn->root(), 0, 0, 500, 400, 0, 0, 0xffffff);
  XMapWindow(d, below);
  ASSERT_TRUE(xt::WaitUntil(
      d,
      [&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, below, &a) && a.map_state == IsViewable;
      },
      std::chrono::seconds(10)));
  XSetInputFocus(d, below, RevertToParent, CurrentTime);
  ASSERT_TRUE(xt::WaitUntil(
      d, [&] { return xt::FocusedWindow(d) == below; }, std::chrono::seconds(10)));

  ScriptedServer service([](const RecordedRequest& r) -> ScriptedReply {
    if (r.target.starts_with("/v1/events")) {
      ScriptedReply held = JsonReply(200, "");
      held.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n\r\n";
      held.keep_open = true;
      return held;
    }
    return JsonReply(404, R"({"error":"not found"})");
  });
  api::Client client(service.socket_path());

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  WindowArgs args;
  args.ctx = ctx;
  args.client = &client;
  args.slot = api::CueSlot{
      "c1", "h1", {{"open", "open_url", "", "Open", "link"}}, base::RealClock().Now() + 60'000};
  args.signals = std::make_shared<base::Chan<Signal>>(4);
  std::vector<std::string> seen;
  Window focus_when_visible = 0;
  xt::PanelWindow pill;
  args.on_visibility = [&, cancel = cancel](const std::string& id) {
    seen.push_back(id);
    if (!id.empty()) {
      XSync(d, False);
      focus_when_visible = xt::FocusedWindow(d);
      xt::WaitUntil(d, [&] { return (pill = xt::FindPanelWindow(d, x->conn->root())).above; });
      cancel();
    }
  };
  const auto ran = RunWindow(args);
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "c1");
  EXPECT_EQ(focus_when_visible, below);
  EXPECT_EQ(xt::FocusedWindow(d), below);
  ASSERT_TRUE(pill.found);
  EXPECT_TRUE(pill.above);
  EXPECT_TRUE(pill.skip_taskbar);
  // Bottom centre of the screen (no panels reserve space here).
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  EXPECT_LE(std::abs(pill.x + pill.w / 2 - sw / 2), 1) << pill.x << " " << pill.w << " " << sw;
  EXPECT_GT(pill.y, sh / 2);
  // The pill itself 48 above the bottom; the room for its shadows around it may pass the edge.
  EXPECT_EQ(pill.y + static_cast<int>(PillStage().top) + 44, sh - 48) << pill.y << " " << sh;
  EXPECT_EQ(pill.h, CueWindowSize(0, PillStage()).h);
}

TEST(CueWindowTest, ClicksOutsideThePillReachTheWindowBelowAndItsActionKeepsTheFocusThere) {
  std::string why;
  auto x = xt::ManagedDisplay::Start(why);
  if (!x) GTEST_SKIP() << why;
  ASSERT_TRUE(x->conn) << why;
  Display* d = x->conn->native();

  // A focused window under the whole screen, recording the clicks it gets.
  const Window below = xt::FocusedBackdrop(d, x->conn->root());
  ASSERT_NE(below, 0u);

  ScriptedServer service([](const RecordedRequest& r) -> ScriptedReply {
    if (r.target.starts_with("/v1/events")) {
      ScriptedReply held = JsonReply(200, "");
      held.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n\r\n";
      held.keep_open = true;
      return held;
    }
    if (r.target == "/v1/cue/trigger") return JsonReply(200, R"({"triggered":true})");
    return JsonReply(404, R"({"error":"not found"})");
  });
  api::Client client(service.socket_path());
  auto triggers = [&] {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : service.requests()) {
      if (r.target == "/v1/cue/trigger") out.push_back(r);
    }
    return out;
  };

  WindowArgs args;
  args.client = &client;
  args.slot = api::CueSlot{
      "c1", "h1", {{"open", "open_url", "", "Open", "link"}}, base::RealClock().Now() + 60'000};
  args.signals = std::make_shared<base::Chan<Signal>>(4);
  // The user's clicks, on a thread of their own while the window runs on this one (which leaves
  // the test's connection to that thread).
  std::thread user;
  bool outside_reached_below = false, triggered = false, asks_no_input = false;
  Window focus_after_click = 0;
  args.on_visibility = [&](const std::string& id) {
    if (id.empty() || user.joinable()) return;
    user = std::thread([&] {
      xt::PanelWindow pill;
      xt::Box box;
      xt::WaitUntil(d, [&] {
        pill = xt::FindPanelWindow(d, x->conn->root());
        if (pill.found) box = xt::InputBox(d, pill.id);
        return pill.above && box.w > 0;
      });
      if (XWMHints* hints = XGetWMHints(d, pill.id)) {
        asks_no_input = (hints->flags & InputHint) != 0 && !hints->input;
        XFree(hints);
      }
      XEvent ev;
      while (XCheckTypedWindowEvent(d, below, ButtonPress, &ev)) {
      }
      // Inside the window, above the stadium's top edge.
      xt::ClickAt(d, pill.x + box.x + box.w / 2, pill.y + box.y - 4);
      outside_reached_below =
          xt::WaitUntil(d, [&] { return XCheckTypedWindowEvent(d, below, ButtonPress, &ev); });
      // On the primary button, a little right of the stadium's left end.
      xt::ClickAt(d, pill.x + box.x + 20, pill.y + box.y + box.h / 2);
      triggered = xt::WaitUntil(d, [&] { return !triggers().empty(); });
      focus_after_click = xt::FocusedWindow(d);
    });
  };
  const auto ran = RunWindow(args);
  if (user.joinable()) user.join();
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_TRUE(asks_no_input) << "the pill's WM_HINTS do not refuse the input focus";
  EXPECT_TRUE(outside_reached_below);
  ASSERT_TRUE(triggered);
  EXPECT_EQ(focus_after_click, below);
  EXPECT_EQ(xt::FocusedWindow(d), below);
  const std::vector<RecordedRequest> sent = triggers();
  ASSERT_EQ(sent.size(), 1u);
  base::Result<base::json::Value> body = base::json::Parse(sent[0].body);
  ASSERT_TRUE(body) << sent[0].body;
  EXPECT_EQ(body->Find("cue_id")->string_value(), "c1");
  EXPECT_EQ(body->Find("action_key")->string_value(), "open");
  EXPECT_TRUE(body->Find("request_id")->string_value().starts_with("cue-"));
}

// Pictures of the real window under a compositing manager, for looking at (ZUVI_CUE_SHOTS names
// the folder): the pill over a light grey desktop, light and dark.
TEST(CueWindowTest, Screenshots) {
  const char* dir = std::getenv("ZUVI_CUE_SHOTS");
  if (dir == nullptr || *dir == 0) GTEST_SKIP() << "ZUVI_CUE_SHOTS is not set";
  const std::string xcompmgr = xt::FindProgram("xcompmgr"), import = xt::FindProgram("import");
  if (xcompmgr.empty() || import.empty()) GTEST_SKIP() << "xcompmgr or import is not installed";
  std::string why;
  auto x = xt::ManagedDisplay::Start(why);
  if (!x) GTEST_SKIP() << why;
  ASSERT_TRUE(x->conn) << why;
  Display* d = x->conn->native();
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  Window desk = XCreateSimpleWindow(d, x->conn->root(), 0, 0, sw, sh, 0, 0, 0xd8d8d8);
  XMapWindow(d, desk);
  XSync(d, False);
  platform::SpawnOptions compositor_options;
  compositor_options.argv = {xcompmgr};
  compositor_options.env = x->server->ChildEnv();
  compositor_options.stderr_to_null = true;
  auto compositor = platform::Spawn(compositor_options);
  ASSERT_TRUE(compositor) << compositor.error().message();

  ScriptedServer service([](const RecordedRequest& r) -> ScriptedReply {
    if (r.target.starts_with("/v1/events")) {
      ScriptedReply held = JsonReply(200, "");
      held.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n\r\n";
      held.keep_open = true;
      return held;
    }
    return JsonReply(404, R"({"error":"not found"})");
  });
  api::Client client(service.socket_path());
  for (const char* mode : {"light", "dark"}) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    WindowArgs args;
    args.ctx = ctx;
    args.client = &client;
    args.desktop.color_mode = mode;
    args.slot = api::CueSlot{
        "c1",
        "h1",
        {{"open", "open_url", "", "在浏览器中打开", "globe"}, {"copy", "copy", "", "复制", "copy"}},
        base::RealClock().Now() + 60'000};
    args.signals = std::make_shared<base::Chan<Signal>>(4);
    bool shot = false;
    args.on_visibility = [&, cancel = cancel](const std::string& id) {
      if (id.empty() || shot) return;
      shot = true;
      // The compositor paints on its own time; a moment for it (pictures only).
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      platform::SpawnOptions o;
      o.argv = {import,
                "-window",
                "root",
                "-display",
                x->server->display(),
                std::string(dir) + "/window-" + mode + ".png"};
      o.env = x->server->ChildEnv();
      if (auto p = platform::Spawn(o)) (void)(*p)->Wait();
      cancel();
    };
    const auto ran = RunWindow(args);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(shot);
  }
  (void)(*compositor)->Kill();
  (void)(*compositor)->Wait();
}

}  // namespace
}  // namespace zuvi::cue
