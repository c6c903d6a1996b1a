// The cue window on a real X server (Xvfb with openbox): it shows the current slot's pill without
// taking the focus from the window below and reports the visible cue; clicks outside the pill go
// to the window below, and a click on its action triggers it with the focus left where it was.
#include "app/desktop/internal/cue/window.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json.h"
#include "internal/localapi/test_server.h"
#include "platform/x11/display.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros must not meet the headers above.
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

std::vector<unsigned long> Property(Display* d, Window w, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format,
                         &n, &after, &data) == Success &&
      data != nullptr) {
    const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
    out.assign(v, v + n);
    XFree(data);
  }
  return out;
}

bool HasAtom(Display* d, const std::vector<unsigned long>& v, const char* name) {
  const Atom a = XInternAtom(d, name, False);
  for (unsigned long x : v) {
    if (x == a) return true;
  }
  return false;
}

struct Pill {
  Window id = 0;
  bool found = false;
  bool above = false;
  bool skip_taskbar = false;
  int x = 0, y = 0, w = 0, h = 0;
};

// The managed window of a notification type, with its state and root geometry.
Pill FindPill(Display* d, Window root) {
  Pill p;
  for (unsigned long c : Property(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    if (!HasAtom(d, Property(d, c, "_NET_WM_WINDOW_TYPE", XA_ATOM),
                 "_NET_WM_WINDOW_TYPE_NOTIFICATION")) {
      continue;
    }
    p.found = true;
    p.id = c;
    const auto state = Property(d, c, "_NET_WM_STATE", XA_ATOM);
    p.above = HasAtom(d, state, "_NET_WM_STATE_ABOVE");
    p.skip_taskbar = HasAtom(d, state, "_NET_WM_STATE_SKIP_TASKBAR");
    XWindowAttributes a{};
    XGetWindowAttributes(d, c, &a);
    Window child = 0;
    XTranslateCoordinates(d, c, root, 0, 0, &p.x, &p.y, &child);
    p.w = a.width;
    p.h = a.height;
  }
  return p;
}

Window Focus(Display* d) {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  return w;
}

TEST(CueWindowTest, ShowsTheSlotWithoutTakingTheFocusAndReportsItVisible) {
  std::string why;
  auto server = xt::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  auto conn = platform::x11::Connection::Open(server->display());
  ASSERT_TRUE(conn) << conn.error().message();
  auto wm = xt::WindowManager::Start(*server, **conn, why);
  if (!wm) GTEST_SKIP() << why;
  ::setenv("DISPLAY", server->display().c_str(), 1);
  Display* d = (*conn)->native();

  Window below = XCreateSimpleWindow(d, (*conn)->root(), 0, 0, 500, 400, 0, 0, 0xffffff);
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
      d, [&] { return Focus(d) == below; }, std::chrono::seconds(10)));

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
  Pill pill;
  args.on_visibility = [&, cancel = cancel](const std::string& id) {
    seen.push_back(id);
    if (!id.empty()) {
      XSync(d, False);
      focus_when_visible = Focus(d);
      xt::WaitUntil(d, [&] { return (pill = FindPill(d, (*conn)->root())).above; });
      cancel();
    }
  };
  const auto ran = RunWindow(args);
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "c1");
  EXPECT_EQ(focus_when_visible, below);
  EXPECT_EQ(Focus(d), below);
  ASSERT_TRUE(pill.found);
  EXPECT_TRUE(pill.above);
  EXPECT_TRUE(pill.skip_taskbar);
  // Bottom centre of the screen (no panels reserve space here).
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  EXPECT_LE(std::abs(pill.x + pill.w / 2 - sw / 2), 1) << pill.x << " " << pill.w << " " << sw;
  EXPECT_LT(pill.y + pill.h, sh);
  EXPECT_GT(pill.y, sh / 2);
}

// The bounding box of the window's input shape, in window coordinates; empty when it has none.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};
Box InputBox(Display* d, Window w) {
  int n = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &n, &ordering);
  Box b;
  if (rects == nullptr) return b;
  if (n > 0) {
    int x0 = rects[0].x, y0 = rects[0].y, x1 = x0, y1 = y0;
    for (int i = 0; i < n; ++i) {
      x0 = std::min<int>(x0, rects[i].x);
      y0 = std::min<int>(y0, rects[i].y);
      x1 = std::max<int>(x1, rects[i].x + rects[i].width);
      y1 = std::max<int>(y1, rects[i].y + rects[i].height);
    }
    b = {x0, y0, x1 - x0, y1 - y0};
  }
  XFree(rects);
  return b;
}

void ClickAt(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, 0, x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

TEST(CueWindowTest, ClicksOutsideThePillReachTheWindowBelowAndItsActionKeepsTheFocusThere) {
  std::string why;
  auto server = xt::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  auto conn = platform::x11::Connection::Open(server->display());
  ASSERT_TRUE(conn) << conn.error().message();
  auto wm = xt::WindowManager::Start(*server, **conn, why);
  if (!wm) GTEST_SKIP() << why;
  ::setenv("DISPLAY", server->display().c_str(), 1);
  Display* d = (*conn)->native();

  // A focused window under the whole screen, recording the clicks it gets.
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  Window below = XCreateSimpleWindow(d, (*conn)->root(), 0, 0, sw, sh, 0, 0, 0xffffff);
  XSelectInput(d, below, ButtonPressMask);
  XMapWindow(d, below);
  ASSERT_TRUE(xt::WaitUntil(d, [&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, below, &a) && a.map_state == IsViewable;
  }));
  XSetInputFocus(d, below, RevertToParent, CurrentTime);
  ASSERT_TRUE(xt::WaitUntil(d, [&] { return Focus(d) == below; }));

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
      Pill pill;
      Box box;
      xt::WaitUntil(d, [&] {
        pill = FindPill(d, (*conn)->root());
        if (pill.found) box = InputBox(d, pill.id);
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
      ClickAt(d, pill.x + box.x + box.w / 2, pill.y + box.y - 4);
      outside_reached_below =
          xt::WaitUntil(d, [&] { return XCheckTypedWindowEvent(d, below, ButtonPress, &ev); });
      // On the primary button, a little right of the stadium's left end.
      ClickAt(d, pill.x + box.x + 20, pill.y + box.y + box.h / 2);
      triggered = xt::WaitUntil(d, [&] { return !triggers().empty(); });
      focus_after_click = Focus(d);
    });
  };
  const auto ran = RunWindow(args);
  if (user.joinable()) user.join();
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_TRUE(asks_no_input) << "the pill's WM_HINTS do not refuse the input focus";
  EXPECT_TRUE(outside_reached_below);
  ASSERT_TRUE(triggered);
  EXPECT_EQ(focus_after_click, below);
  EXPECT_EQ(Focus(d), below);
  const std::vector<RecordedRequest> sent = triggers();
  ASSERT_EQ(sent.size(), 1u);
  base::Result<base::json::Value> body = base::json::Parse(sent[0].body);
  ASSERT_TRUE(body) << sent[0].body;
  EXPECT_EQ(body->Find("cue_id")->string_value(), "c1");
  EXPECT_EQ(body->Find("action_key")->string_value(), "open");
  EXPECT_TRUE(body->Find("request_id")->string_value().starts_with("cue-"));
}

}  // namespace
}  // namespace zuvi::cue
