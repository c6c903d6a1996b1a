#include "app/desktop/internal/globalshortcuts/x11_registrar.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "internal/startuptrace/startuptrace.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/xvfb_test_util.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zuvi::globalshortcuts {
namespace {
namespace x11 = platform::x11;

TEST(ChordOf, Table) {
  struct Case {
    std::string_view in;
    std::string keysym;
    unsigned mods;
  };
  const Case ok[] = {
      {"ctrl+alt+v", "v", x11::kModControl | x11::kModAlt},
      {"super+shift+arrowleft", "Left", x11::kModSuper | x11::kModShift},
      {"f12", "F12", 0},
      {"ctrl+comma", "comma", x11::kModControl},
      {"alt+quote", "apostrophe", x11::kModAlt},
      {"ctrl+pagedown", "Next", x11::kModControl},
      {"ctrl+1", "1", x11::kModControl},
  };
  for (const Case& c : ok) {
    auto chord = ChordOf(c.in);
    ASSERT_TRUE(chord) << c.in << ": " << chord.error().message();
    EXPECT_EQ(chord->keysym, c.keysym) << c.in;
    EXPECT_EQ(chord->modifiers, c.mods) << c.in;
    EXPECT_EQ(chord->label, c.in);
  }
  for (std::string_view bad : {"ctrl+k ctrl+1", "hyper+v", "ctrl+f13", "ctrl+", "ctrl+V"}) {
    EXPECT_FALSE(ChordOf(bad)) << bad;
  }
}

TEST(X11KeyRegistrar, GrabbedKeysRunOnDispatchAndTakenKeysFail) {
  std::string why;
  auto server = x11::testing::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  auto conn = x11::Connection::Open(server->display());
  ASSERT_TRUE(conn);
  ::Display* dpy = (*conn)->native();
  auto grabber = x11::KeyGrabber::Open(server->display());
  ASSERT_TRUE(grabber);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> phases;  // "name:ok" or "name:failed", in the order they end
  base::Context log = startuptrace::WithPhaseFunc(
      base::Context::Background(), [&](const base::Context&, std::string_view phase) {
        return startuptrace::EndFunc([&, name = std::string(phase)](const base::Error* err) {
          std::lock_guard lock(mu);
          phases.push_back(name + (err == nullptr ? ":ok" : ":failed"));
        });
      });
  X11KeyRegistrar registrar(
      **grabber,
      [&](std::function<void()> f) {
        std::lock_guard lock(mu);
        posted.push_back(std::move(f));
        cv.notify_all();
      },
      log);

  // Another program holds ctrl+alt+m.
  XGrabKey(dpy, x11::KeycodeFor(**conn, "m"), ControlMask | Mod1Mask, (*conn)->root(), False,
           GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);

  base::ManualClock clock;
  GlobalShortcuts shortcuts(registrar, clock);
  int toggles = 0;
  Handlers handlers{{"global.toggleQuickPanel", [&] { ++toggles; }}};
  config::Desktop d;
  d.quick_panel_shortcut = "super+v";
  ASSERT_TRUE(shortcuts.Apply(false, handlers, d));
  for (auto [name, press] : std::initializer_list<std::pair<const char*, bool>>{
           {"Super_L", true}, {"v", true}, {"v", false}, {"Super_L", false}}) {
    XTestFakeKeyEvent(dpy, x11::KeycodeFor(**conn, name), press, CurrentTime);
  }
  XSync(dpy, False);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !posted.empty(); }));
  }
  posted[0]();  // on the GUI thread
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(phases, (std::vector<std::string>{"win_v_register:ok", "win_v_received:ok",
                                              "win_v_dispatched:ok"}));

  config::Desktop taken = d;
  taken.shortcuts["global.showMainWindow"] = {"ctrl+alt+m"};
  auto st = shortcuts.Apply(false, handlers, taken);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(x11::kErrKeyTaken));
  EXPECT_EQ(st.error().message(), "shortcut taken by another program: ctrl+alt+m");
  EXPECT_TRUE(shortcuts.Registered("super+v"));
}

// Two XTest taps of Ctrl are one double tap, run through dispatch; a tap dispatched before the
// watcher stops does not run after it.
TEST(X11KeyRegistrar, ADoubleTapOfTheModifierRunsOnDispatch) {
  std::string why;
  auto server = x11::testing::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  auto conn = x11::Connection::Open(server->display());
  ASSERT_TRUE(conn);
  ::Display* dpy = (*conn)->native();
  auto grabber = x11::KeyGrabber::Open(server->display());
  ASSERT_TRUE(grabber);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::function<void()>> posted;
  auto dispatch = [&](std::function<void()> fn) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(fn));
    cv.notify_all();
  };
  auto wait_posted = [&](size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return posted.size() >= n; });
  };
  X11KeyRegistrar keys(**grabber, dispatch, base::Context::Background(), server->display());
  auto shift = keys.WatchDoubleTap("shift", [] {});
  ASSERT_FALSE(shift);
  EXPECT_TRUE(shift.error().Is(kErrNoDoubleTap));

  int taps = 0;
  auto stop = keys.WatchDoubleTap("control", [&] { ++taps; });
  ASSERT_TRUE(stop) << stop.error().message();
  const x11::KeyCode ctrl = x11::KeycodeFor(**conn, "Control_L");
  auto tap_ctrl = [&] {
    XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
    XSync(dpy, False);
  };
  tap_ctrl();
  tap_ctrl();
  ASSERT_TRUE(wait_posted(1));
  posted[0]();
  EXPECT_EQ(taps, 1);

  tap_ctrl();
  tap_ctrl();
  ASSERT_TRUE(wait_posted(2));
  (*stop)();
  (*stop)();  // harmless
  posted[1]();
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(posted.size(), 2u);
}

// The session's registrar follows $DISPLAY: grabs on a display that opens, a clear refusal of
// every key where none does.
TEST(X11KeyRegistrar, TheSessionRegistrarFollowsTheDisplay) {
  std::string why;
  auto server = x11::testing::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  const std::string saved = platform::GetEnv("DISPLAY");
  auto restore = [&] {
    if (saved.empty()) {
      (void)platform::UnsetEnv("DISPLAY");
    } else {
      (void)platform::SetEnv("DISPLAY", saved);
    }
  };
  auto dispatch = [](std::function<void()> fn) { fn(); };

  ASSERT_TRUE(platform::SetEnv("DISPLAY", server->display()));
  std::unique_ptr<KeyRegistrar> live = OpenSessionRegistrar(dispatch);
  auto first = live->Register("ctrl+alt+v", [] {});
  ASSERT_TRUE(first) << first.error().message();
  // The same chord again is held already, by this very connection.
  EXPECT_FALSE(live->Register("ctrl+alt+v", [] {}));
  (*first)();
  EXPECT_TRUE(live->Register("ctrl+alt+v", [] {}));

  ASSERT_TRUE(platform::SetEnv("DISPLAY", ":65000"));
  std::unique_ptr<KeyRegistrar> none = OpenSessionRegistrar(dispatch);
  restore();
  auto refused = none->Register("ctrl+alt+v", [] {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("global shortcuts: "))
      << refused.error().message();
  auto no_tap = none->WatchDoubleTap("control", [] {});
  ASSERT_FALSE(no_tap);
  EXPECT_TRUE(no_tap.error().Is(kErrNoDoubleTap));
}

}  // namespace
}  // namespace zuvi::globalshortcuts
