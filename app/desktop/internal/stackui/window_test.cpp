// The overlay window on a test X server with a window manager: in cursor mode the card stack beside
// the pointer takes no input, so a click on it reaches the window below, which keeps the focus;
// then the stack follows the pointer. Without a compositing manager the window is cut to its cards:
// what lies below shows around them, no black where the window paints nothing.
#include "app/desktop/internal/stackui/window.h"

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/x11/display.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros must not meet the headers above.
#include "platform/x11/panel_test_util.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro; base::Status below

namespace zuvi::stackui {
namespace {

namespace xt = platform::x11::testing;

stackhelper::Snapshot DeckOfThree() {
  stackhelper::Snapshot s;
  s.Active = true;
  s.Mode_ = "empty_collect";
  s.DisplayModePref = "cursor";
  s.ShortcutsActive = true;
  s.Capacity = 50;
  s.LastEvent = "enqueued";
  s.Items = {
      {"h1", "text", "one", 3, ""}, {"h2", "text", "two", 3, ""}, {"h3", "text", "3", 1, ""}};
  return s;
}

TEST(StackWindowTest, InCursorModeAClickOnTheOverlayReachesTheWindowBelow) {
  std::string why;
  auto x = xt::ManagedDisplay::Start(why);
  if (!x) GTEST_SKIP() << why;
  ASSERT_TRUE(x->conn) << why;
  Display* d = x->conn->native();

  // A focused window under the whole screen, recording the clicks it gets.
  const Window below = xt::FocusedBackdrop(d, x->conn->root());
  ASSERT_NE(below, 0u);
  XTestFakeMotionEvent(d, 0, 200, 150, 0);
  XSync(d, False);

  WindowArgs args;
  args.signals = std::make_shared<Signals>(kSignalQueue);
  args.initial = DeckOfThree();
  std::atomic<int> actions{0};
  auto count = [&] { ++actions; };
  args.actions = {count, count, count, count, count};

  // The user, on a thread of their own while the window runs on this one.
  xt::PanelWindow overlay;
  bool beside_pointer = false, asks_no_input = false, reached_below = false, followed = false;
  bool cut_to_cards = false;
  unsigned long corner = 0;
  Window focus_after_click = 0;
  std::thread user([&] {
    xt::WaitUntil(d, [&] {
      overlay = xt::FindPanelWindow(d, x->conn->root());
      XWindowAttributes a{};
      // Click-through once the window manager's frame has the empty input shape too.
      return overlay.above && XGetWindowAttributes(d, overlay.id, &a) &&
             a.map_state == IsViewable && xt::FrameInputRects(d, overlay.id) == 0;
    });
    // Below the deck lies the window's transparent margin: the backdrop shows there.
    cut_to_cards = xt::WaitUntil(d, [&] {
      const xt::Bounding b = xt::BoundingOf(d, overlay.id);
      return b.shaped && !b.Holds(0, overlay.h - 1) && b.Holds(overlay.w / 2, overlay.h / 2);
    });
    // The backdrop repaints what the shape uncovered when its exposure reaches it.
    xt::WaitUntil(d, [&] {
      corner = xt::ScreenPixel(d, overlay.x + 1, overlay.y + overlay.h - 2);
      return corner == 0xffffffu;
    });
    if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
      platform::SpawnOptions shot;
      shot.argv = {xt::FindProgram("import"), "-window", "root", std::string(dir) + "/stack.png"};
      shot.env = {"DISPLAY=" + x->server->display()};
      if (auto p = platform::Spawn(shot)) (void)(*p)->Wait();
    }
    if (XWMHints* hints = XGetWMHints(d, overlay.id)) {
      asks_no_input = (hints->flags & InputHint) != 0 && !hints->input;
      XFree(hints);
    }
    XEvent ev;
    while (XCheckTypedWindowEvent(d, below, ButtonPress, &ev)) {
    }
    // The card stack follows the pointer on its next tick; holding the server keeps it where it
    // is while the pointer moves onto it and clicks.
    XGrabServer(d);
    overlay = xt::FindPanelWindow(d, x->conn->root());
    beside_pointer = overlay.found && overlay.x == 214 && overlay.y == 166;
    const int click_x = overlay.x + overlay.w / 2, click_y = overlay.y + overlay.h / 2;
    xt::ClickAt(d, click_x, click_y);
    XSync(d, False);
    XUngrabServer(d);
    XSync(d, False);
    reached_below =
        xt::WaitUntil(d, [&] { return XCheckTypedWindowEvent(d, below, ButtonPress, &ev); });
    focus_after_click = xt::FocusedWindow(d);
    // Then the card stack follows the pointer to its new place.
    followed = xt::WaitUntil(d, [&] {
      const xt::PanelWindow now = xt::FindPanelWindow(d, x->conn->root());
      return now.x == click_x + 14 && now.y == click_y + 16;
    });
    stackhelper::Snapshot ended;
    ended.LastEvent = "exited";
    Signal close{ended, true};
    (void)args.signals->TrySend(close);
  });
  const base::Status ran = RunWindow(args);
  user.join();
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_TRUE(overlay.found);
  EXPECT_TRUE(beside_pointer) << "at " << overlay.x << "," << overlay.y;
  EXPECT_TRUE(asks_no_input) << "the overlay's WM_HINTS do not refuse the input focus";
  EXPECT_TRUE(cut_to_cards);
  EXPECT_EQ(corner, 0xffffffu) << std::hex << corner;
  EXPECT_TRUE(reached_below);
  EXPECT_TRUE(followed);
  EXPECT_EQ(actions.load(), 0);
  EXPECT_EQ(focus_after_click, below);
}

}  // namespace
}  // namespace zuvi::stackui
