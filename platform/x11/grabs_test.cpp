#include "platform/x11/grabs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "base/context.h"
#include "base/sync.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib's macros (Status, ...) come last.
#include "platform/x11/keyboard_device_test_util.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zuvi::platform::x11 {
namespace {

// Counts presses delivered on the grabber thread.
class PressCounter {
 public:
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard lock(mu_);
      ++count_;
      cv_.notify_all();
    };
  }
  bool WaitFor(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class GrabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::XvfbServer::Start(why_);
    if (!server_) GTEST_SKIP() << why_;
    auto c = Connection::Open(server_->display());
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    dpy_ = conn_->native();
    auto g = KeyGrabber::Open(server_->display());
    ASSERT_TRUE(g) << g.error().message();
    grabber_ = std::move(*g);
  }

  // Key events as a user's keyboard would send them: not marked as this process's own.
  void UserKeys(std::initializer_list<std::pair<const char*, bool>> keys) {
    for (auto [name, press] : keys) {
      XTestFakeKeyEvent(dpy_, KeycodeFor(*conn_, name), press ? True : False, CurrentTime);
    }
    XSync(dpy_, False);
  }
  void TapChord(const char* mod1, const char* mod2, const char* key) {
    UserKeys({{mod1, true}, {mod2, true}, {key, true}, {key, false}, {mod2, false}, {mod1, false}});
  }

  std::string why_;
  std::unique_ptr<testing::XvfbServer> server_;
  std::unique_ptr<Connection> conn_;
  Display* dpy_ = nullptr;
  std::unique_ptr<KeyGrabber> grabber_;
};

TEST_F(GrabsTest, PressReportedWhateverTheLockKeys) {
  PressCounter presses;
  auto id = grabber_->Grab({"v", kModControl | kModAlt, "ctrl+alt+v"}, presses.Callback());
  ASSERT_TRUE(id) << id.error().message();
  TapChord("Control_L", "Alt_L", "v");
  ASSERT_TRUE(presses.WaitFor(1));

  // CapsLock on.
  UserKeys({{"Caps_Lock", true}, {"Caps_Lock", false}});
  TapChord("Control_L", "Alt_L", "v");
  ASSERT_TRUE(presses.WaitFor(2));
  // NumLock on as well.
  UserKeys({{"Num_Lock", true}, {"Num_Lock", false}});
  TapChord("Control_L", "Alt_L", "v");
  ASSERT_TRUE(presses.WaitFor(3));
  UserKeys({{"Caps_Lock", true}, {"Caps_Lock", false}, {"Num_Lock", true}, {"Num_Lock", false}});

  // Held down with the key repeating: one press.
  UserKeys({{"Control_L", true}, {"Alt_L", true}, {"v", true}, {"v", true}, {"v", true}});
  UserKeys({{"v", false}, {"Alt_L", false}, {"Control_L", false}});
  ASSERT_TRUE(presses.WaitFor(4));

  grabber_->Ungrab(*id);
  TapChord("Control_L", "Alt_L", "v");
  // The ungrabbed chord reaches nobody; a second grab proves the thread has seen the taps.
  PressCounter other;
  ASSERT_TRUE(grabber_->Grab({"x", kModControl | kModAlt, ""}, other.Callback()));
  TapChord("Control_L", "Alt_L", "x");
  ASSERT_TRUE(other.WaitFor(1));
  EXPECT_EQ(presses.count(), 4);
}

TEST_F(GrabsTest, ChordHeldByAnotherClientIsTaken) {
  // Another program holds ctrl+alt+v with CapsLock on only: any variant taken means taken.
  XGrabKey(dpy_, KeycodeFor(*conn_, "v"), ControlMask | Mod1Mask | LockMask, conn_->root(), False,
           GrabModeAsync, GrabModeAsync);
  XSync(dpy_, False);
  PressCounter presses;
  auto id = grabber_->Grab({"v", kModControl | kModAlt, "ctrl+alt+v"}, presses.Callback());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(kErrKeyTaken));
  EXPECT_EQ(id.error().message(), "shortcut taken by another program: ctrl+alt+v");
  // Nothing of the refused grab stays: once the other program lets go, the chord can be had.
  XUngrabKey(dpy_, KeycodeFor(*conn_, "v"), ControlMask | Mod1Mask | LockMask, conn_->root());
  XSync(dpy_, False);
  ASSERT_TRUE(grabber_->Grab({"v", kModControl | kModAlt, "ctrl+alt+v"}, presses.Callback()));
  // This process's own second grab of the chord is refused the same way.
  auto again = grabber_->Grab({"v", kModControl | kModAlt, "ctrl+alt+v"}, presses.Callback());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kErrKeyTaken));
  EXPECT_FALSE(grabber_->Grab({"NoSuchKeyName", 0, "what"}, presses.Callback()));
}

TEST_F(GrabsTest, OwnInjectedKeysPassToTheFocusedWindow) {
  WindowId w = XCreateSimpleWindow(dpy_, conn_->root(), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(dpy_, w, KeyPressMask | KeyReleaseMask);
  XMapWindow(dpy_, w);
  XSync(dpy_, False);
  XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  PressCounter presses;
  ASSERT_TRUE(grabber_->Grab({"v", kModControl, "ctrl+v"}, presses.Callback()));
  ::KeyCode v = static_cast<::KeyCode>(KeycodeFor(*conn_, "v"));
  auto window_got_v = [&] {
    XEvent ev;
    while (XCheckTypedWindowEvent(dpy_, w, KeyPress, &ev)) {
      if (ev.xkey.keycode == v && (ev.xkey.state & ControlMask)) return true;
    }
    return false;
  };

  // This process's paste keystroke reaches the window through the grab.
  KeyCode ctrl = KeycodeFor(*conn_, "Control_L");
  const KeyEvent paste[] = {{ctrl, true}, {v, true}, {v, false}, {ctrl, false}};
  ASSERT_EQ(InjectKeys(*conn_, paste), 4u);
  ASSERT_TRUE(testing::WaitUntil(dpy_, window_got_v));

  // The user's Ctrl+V is taken by the grab instead.
  TapChord("Control_L", "Shift_L", "Shift_L");  // harmless keys first: no press reported
  UserKeys({{"Control_L", true}, {"v", true}, {"v", false}, {"Control_L", false}});
  ASSERT_TRUE(presses.WaitFor(1));
  EXPECT_FALSE(window_got_v());
  EXPECT_EQ(presses.count(), 1);
}

// Every grabber of the process sees each XTest event: another grabber pairing the record first
// must not make this process's own paste keystroke look like the user's to the grab of Ctrl+V.
TEST_F(GrabsTest, OwnInjectedKeysPassWhateverOtherGrabbersTheProcessHas) {
  auto other = KeyGrabber::Open(server_->display());
  ASSERT_TRUE(other) << other.error().message();
  PressCounter others;
  ASSERT_TRUE((*other)->Grab({"v", kModControl | kModAlt | kModShift, "ctrl+alt+shift+v"},
                             others.Callback()));
  WindowId w = XCreateSimpleWindow(dpy_, conn_->root(), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(dpy_, w, KeyPressMask);
  XMapWindow(dpy_, w);
  XSync(dpy_, False);
  XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  PressCounter presses;
  ASSERT_TRUE(grabber_->Grab({"v", kModControl, "ctrl+v"}, presses.Callback()));
  const KeyCode ctrl = KeycodeFor(*conn_, "Control_L"), v = KeycodeFor(*conn_, "v");
  int pastes = 0;
  auto window_pasted = [&](int want) {
    return [&, want] {
      XEvent ev;
      while (XCheckTypedWindowEvent(dpy_, w, KeyPress, &ev)) {
        if (ev.xkey.keycode == v && (ev.xkey.state & ControlMask)) ++pastes;
      }
      return pastes >= want;
    };
  };
  const KeyEvent paste[] = {{ctrl, true}, {v, true}, {v, false}, {ctrl, false}};
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(InjectKeys(*conn_, paste), 4u);
    ASSERT_TRUE(testing::WaitUntil(dpy_, window_pasted(i))) << "paste " << i;
  }
  // The user's Ctrl+V is still taken.
  UserKeys({{"Control_L", true}, {"v", true}, {"v", false}, {"Control_L", false}});
  ASSERT_TRUE(presses.WaitFor(1));
  EXPECT_EQ(presses.count(), 1) << "none of our own keystrokes was taken";
  EXPECT_EQ(others.count(), 0);
}

// The source device decides: a keyboard's Ctrl+V is the user's even while this process's injection
// of V is still on record, and our own injected Ctrl+V still passes to the focused window.
// Another program's XTest press of V that the grabber has not read yet when this process injects
// its own Ctrl+V must not take the injection's record: the paste keystroke would then count as the
// user's, and the grab would swallow it.
TEST_F(GrabsTest, AnEarlierUnreadXTestPressOfTheKeyLeavesOurInjectionOurs) {
  WindowId w = XCreateSimpleWindow(dpy_, conn_->root(), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(dpy_, w, KeyPressMask | KeyReleaseMask);
  XMapWindow(dpy_, w);
  XSync(dpy_, False);
  XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  PressCounter presses;
  ASSERT_TRUE(grabber_->Grab({"v", kModControl, "ctrl+v"}, presses.Callback()));
  // The grabber's thread is held in a callback while the keys below are made, so it reads none
  // of their events until released.
  base::WaitGroup held, release;
  held.Add(1);
  release.Add(1);
  ASSERT_TRUE(grabber_->Grab({"F9", 0, "F9"}, [&] {
    held.Done();
    (void)release.Wait(base::Context::Background());
  }));
  UserKeys({{"F9", true}, {"F9", false}});
  ASSERT_TRUE(held.Wait(base::Context::Background()));
  UserKeys({{"v", true}, {"v", false}});  // another program's XTest V, not grabbed

  ::KeyCode v = static_cast<::KeyCode>(KeycodeFor(*conn_, "v"));
  KeyCode ctrl = KeycodeFor(*conn_, "Control_L");
  const KeyEvent paste[] = {{ctrl, true}, {v, true}, {v, false}, {ctrl, false}};
  ASSERT_EQ(InjectKeys(*conn_, paste), 4u);
  release.Done();
  auto window_got_ctrl_v = [&] {
    XEvent ev;
    while (XCheckTypedWindowEvent(dpy_, w, KeyPress, &ev)) {
      if (ev.xkey.keycode == v && (ev.xkey.state & ControlMask)) return true;
    }
    return false;
  };
  EXPECT_TRUE(testing::WaitUntil(dpy_, window_got_ctrl_v)) << "the paste keystroke was swallowed";
  EXPECT_EQ(presses.count(), 0);
}

TEST_F(GrabsTest, AKeyboardsPressIsTheUsersRightAfterOurOwnInjectionOfTheKey) {
  testing::KeyboardDevice keyboard(dpy_);
  ASSERT_TRUE(keyboard.ok());
  WindowId w = XCreateSimpleWindow(dpy_, conn_->root(), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(dpy_, w, KeyPressMask);
  XMapWindow(dpy_, w);
  XSync(dpy_, False);
  XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  PressCounter presses;
  ASSERT_TRUE(grabber_->Grab({"v", kModControl, "ctrl+v"}, presses.Callback()));
  const KeyCode ctrl = KeycodeFor(*conn_, "Control_L"), v = KeycodeFor(*conn_, "v");
  auto window_got = [&](bool with_ctrl) {
    return [&, with_ctrl] {
      XEvent ev;
      while (XCheckTypedWindowEvent(dpy_, w, KeyPress, &ev)) {
        if (ev.xkey.keycode == v && ((ev.xkey.state & ControlMask) != 0) == with_ctrl) return true;
      }
      return false;
    };
  };

  // A plain V of ours is not grabbed, so its record stays unclaimed.
  const KeyEvent plain_v[] = {{v, true}, {v, false}};
  ASSERT_EQ(InjectKeys(*conn_, plain_v), 2u);
  ASSERT_TRUE(testing::WaitUntil(dpy_, window_got(false)));
  keyboard.Keys({{"Control_L", true}, {"v", true}, {"v", false}, {"Control_L", false}});
  ASSERT_TRUE(presses.WaitFor(1));

  // Another program's XTest Ctrl+V is not ours either.
  UserKeys({{"Control_L", true}, {"v", true}, {"v", false}, {"Control_L", false}});
  ASSERT_TRUE(presses.WaitFor(2));

  const KeyEvent paste[] = {{ctrl, true}, {v, true}, {v, false}, {ctrl, false}};
  ASSERT_EQ(InjectKeys(*conn_, paste), 4u);
  ASSERT_TRUE(testing::WaitUntil(dpy_, window_got(true)));
  EXPECT_EQ(presses.count(), 2);
}

TEST_F(GrabsTest, KeyboardStateAndInjectionRecord) {
  KeyCode shift = KeycodeFor(*conn_, "Shift_L");
  ASSERT_NE(shift, 0u);
  EXPECT_EQ(KeycodeFor(*conn_, "NoSuchKeyName"), 0u);
  UserKeys({{"Shift_L", true}});
  KeyboardState state = KeyboardState::Read(*conn_);
  EXPECT_TRUE(state.Down(shift));
  EXPECT_TRUE(state.Held(*conn_, "Shift_L"));
  EXPECT_FALSE(state.Held(*conn_, "Control_L"));
  const KeyCode except[] = {shift};
  EXPECT_FALSE(state.AnyOtherDown(except));
  EXPECT_TRUE(state.AnyOtherDown({}));
  UserKeys({{"Shift_L", false}});
  EXPECT_FALSE(KeyboardState::Read(*conn_).Down(shift));

  // An event that this process injected is claimed once; a key code 0 ends the sequence. A running
  // grabber would pair the record with the server's XTest events itself.
  grabber_->Close();
  KeyCode a = KeycodeFor(*conn_, "a");
  const KeyEvent events[] = {{a, true}, {a, false}, {0, true}, {a, true}};
  EXPECT_EQ(InjectKeys(*conn_, events), 2u);
  EXPECT_TRUE(ClaimInjected(a, true));
  EXPECT_FALSE(ClaimInjected(a, true));
  EXPECT_TRUE(ClaimInjected(a, false));
  // A registered claimer takes each event injected since it registered, once; the others still
  // take theirs.
  uint64_t late = RegisterInjectionClaimer();
  EXPECT_FALSE(ClaimInjected(a, true, late)) << "injected before it registered";
  const KeyEvent again[] = {{a, true}, {a, false}};
  EXPECT_EQ(InjectKeys(*conn_, again), 2u);
  EXPECT_TRUE(ClaimInjected(a, true, late));
  EXPECT_FALSE(ClaimInjected(a, true, late));
  EXPECT_TRUE(ClaimInjected(a, true));
  UnregisterInjectionClaimer(late);
  EXPECT_TRUE(HasXTest(*conn_));
}

// The X server goes away with the session: closing the grabber afterwards (the helper's shutdown)
// ends at once instead of waiting on the dead connection for ever.
TEST_F(GrabsTest, AGrabberWhoseServerWentAwayClosesAtOnce) {
  PressCounter presses;
  ASSERT_TRUE(grabber_->Grab({"v", kModControl | kModAlt, "ctrl+alt+v"}, presses.Callback()));
  conn_.reset();
  server_.reset();  // kills the server and waits for it
  auto closed = std::async(std::launch::async, [&] { grabber_->Close(); });
  if (closed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "KeyGrabber::Close still waits a minute after its server went away\n");
    std::abort();  // the close would hang the test executable
  }
}

}  // namespace
}  // namespace zuvi::platform::x11
