// The floating stack as a user runs it: the real helper and service on a private X server with a
// window manager, a paste target of another process, the user's keys through XTest and the copies
// made by another client of the display.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/desktop/internal/quickpanel/x11_test_util.h"
#include "base/context.h"
#include "platform/x11/windows.h"
// Last: these bring in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/gui_role_test_util.h"

#include <X11/extensions/XTest.h>
#undef Status

namespace zuvi::desktopcli {
namespace {

namespace xt = platform::x11::testing;

// The desktop program on a private X server with a window manager and a private session bus, as
// the gui role's tests run it.
class StackEndToEndTest : public testing::GuiRoleTest {
 protected:
  void SetUp() override {
    testing::GuiRoleTest::SetUp();
    if (IsSkipped()) return;
    if (!wm_) GTEST_SKIP() << "no window manager";
    if (xt::FindProgram("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
  }
  void TearDown() override {
    target_.reset();
    testing::GuiRoleTest::TearDown();
  }

  std::string StackStatus() { return Exec({"--role", "helper", "--command", "stack-status"}).out; }
  // Waits (30 s at most) until the helper's stack snapshot satisfies pred.
  bool StackUntil(const std::function<bool(const std::string&)>& pred, std::string* last) {
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    *last = StackStatus();
    while (!pred(*last) && ctx.SleepFor(50)) *last = StackStatus();
    return pred(*last);
  }
  static std::function<bool(const std::string&)> Has(std::string part) {
    return [part](const std::string& s) { return s.find(part) != std::string::npos; };
  }
  static std::vector<std::string> HistoryIDs(const std::string& status) {
    std::vector<std::string> ids;
    static const std::regex id("\"history_id\":\"([0-9a-f]+)\"");
    for (std::sregex_iterator it(status.begin(), status.end(), id), end; it != end; ++it) {
      ids.push_back((*it)[1]);
    }
    return ids;
  }

  // A chord on the user's keyboard: pressed in order, released in reverse.
  void Chord(std::initializer_list<const char*> keys) {
    Display* dpy = conn_->native();
    std::vector<const char*> order(keys);
    for (const char* k : order) {
      XTestFakeKeyEvent(dpy, platform::x11::KeycodeFor(*conn_, k), True, CurrentTime);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      XTestFakeKeyEvent(dpy, platform::x11::KeycodeFor(*conn_, *it), False, CurrentTime);
    }
    XSync(dpy, False);
  }
  // The helper follows the service's events a moment after it answers: copies until a collecting
  // stack takes one in (each copy waited for in turn), then leaves that session.
  bool FollowingEvents() {
    for (int i = 0; i < 20; ++i) {
      const std::string probe = "probe " + std::to_string(i);
      Copy(probe);
      auto [ctx, cancel] = base::WithTimeout(ctx_, 1'500);
      std::string s = StackStatus();
      while (s.find(probe) == std::string::npos && ctx.SleepFor(50)) s = StackStatus();
      if (s.find(probe) != std::string::npos) {
        Chord({"Escape"});
        return StackUntil(Has("\"active\":false"), &s);
      }
    }
    return false;
  }
  void FocusTarget() {
    (void)platform::x11::ActivateWindow(*conn_, target_->window());
    ASSERT_TRUE(
        xt::WaitUntil(conn_->native(), [&] { return conn_->ActiveWindow() == target_->window(); }));
  }

  // The helper in the background with a paste target, and the global shortcut's empty collecting
  // session running with its keys, once the helper follows the service's events; s: its status.
  void StartCollecting(std::string* s) {
    target_ = quickpanel::testing::TargetProcess::Start(*x_);
    ASSERT_TRUE(target_);
    ASSERT_EQ(Exec({"--background"}).code, 0);
    WaitForStatus("\"ready\":true");
    // The global keys are grabbed together, and the helper reports its shortcut once they are: a
    // chord pressed before that reaches nobody.
    WaitForStatus("\"effective\":\"Ctrl+Alt+V\"");
    FocusTarget();
    Chord({"Control_L", "Alt_L", "c"});
    ASSERT_TRUE(StackUntil(Has("\"shortcuts_active\":true"), s)) << *s;
    ASSERT_TRUE(FollowingEvents());
    FocusTarget();
    Chord({"Control_L", "Alt_L", "c"});
    ASSERT_TRUE(StackUntil(Has("\"shortcuts_active\":true"), s)) << *s;
  }

  std::unique_ptr<quickpanel::testing::TargetProcess> target_;
};

TEST_F(StackEndToEndTest, CollectsCopiesPastesThemInOrderAndRunsAStartedSelection) {
  std::string s;
  // The global shortcut opens an empty collecting stack; copies made elsewhere join it in order.
  ASSERT_NO_FATAL_FAILURE(StartCollecting(&s));
  EXPECT_EQ(s.find("probe"), std::string::npos) << "a new session starts empty: " << s;
  EXPECT_NE(s.find("\"mode\":\"empty_collect\""), std::string::npos) << s;
  const std::vector<std::string> texts = {"first copy", "second copy", "third copy"};
  for (const std::string& t : texts) {
    Copy(t);
    ASSERT_TRUE(StackUntil(Has("\"title\":\"" + t + "\""), &s)) << s;
  }
  const std::vector<std::string> ids = HistoryIDs(s);
  ASSERT_EQ(ids.size(), 3u) << s;

  // The paste key pastes them one after another into the target, which keeps the focus.
  FocusTarget();
  for (const std::string& t : texts) {
    Chord({"Control_L", "Alt_L", "Shift_L", "v"});
    EXPECT_EQ(target_->NextLine(), "text " + t);
    ASSERT_TRUE(
        StackUntil([&](const std::string& st) { return !Has("\"title\":\"" + t + "\"")(st); }, &s))
        << s;
    EXPECT_EQ(conn_->ActiveWindow(), target_->window());
  }
  // The stack's own clipboard writes are not collected again: a later copy is the only item.
  Copy("fourth copy");
  ASSERT_TRUE(StackUntil(Has("\"title\":\"fourth copy\""), &s)) << s;
  EXPECT_EQ(HistoryIDs(s).size(), 1u) << s;

  // Escape ends the session; --stack starts one and ends it again.
  Chord({"Escape"});
  ASSERT_TRUE(StackUntil(Has("\"active\":false"), &s)) << s;
  ASSERT_EQ(Exec({"--stack"}).code, 0);
  ASSERT_TRUE(StackUntil(Has("\"active\":true"), &s)) << s;
  ASSERT_EQ(Exec({"--stack"}).code, 0);
  ASSERT_TRUE(StackUntil(Has("\"active\":false"), &s)) << s;

  // History IDs on the helper's pipe, as the quick panel sends them: a selection pasted in order
  // that completes after its last item.
  const std::string payload =
      R"({"mode":"multi_select","history_ids":[")" + ids[2] + R"(",")" + ids[0] + R"("]})";
  Outcome started = Exec({"--role", "helper", "--command", "stack-start", "--payload", payload});
  ASSERT_EQ(started.code, 0) << started.out;
  EXPECT_NE(started.out.find("\"mode\":\"multi_select\""), std::string::npos) << started.out;
  ASSERT_TRUE(StackUntil(Has("\"shortcuts_active\":true"), &s)) << s;
  FocusTarget();
  Chord({"Control_L", "Alt_L", "Shift_L", "v"});
  EXPECT_EQ(target_->NextLine(), "text third copy");
  ASSERT_TRUE(StackUntil(Has("\"index\":0"), &s)) << s;
  ASSERT_TRUE(StackUntil([](const std::string& st) { return HistoryIDs(st).size() == 1; }, &s))
      << s;
  Chord({"Control_L", "Alt_L", "Shift_L", "v"});
  EXPECT_EQ(target_->NextLine(), "text first copy");
  ASSERT_TRUE(StackUntil(Has("\"last_event\":\"completed\""), &s)) << s;
  EXPECT_NE(s.find("\"active\":false"), std::string::npos) << s;
}

// The user's own Ctrl+V, the key the stack's card shows, pastes the next item into the window
// that has the focus: pressed and released at once, and held until the item is on the clipboard.
TEST_F(StackEndToEndTest, CtrlVPastesTheNextItemIntoTheFocusedWindow) {
  std::string s;
  ASSERT_NO_FATAL_FAILURE(StartCollecting(&s));
  const std::vector<std::string> texts = {"fast press", "held press"};
  for (const std::string& t : texts) {
    Copy(t);
    ASSERT_TRUE(StackUntil(Has("\"title\":\"" + t + "\""), &s)) << s;
  }
  ASSERT_TRUE(StackUntil(Has("\"paste_intercept_active\":true"), &s)) << s;
  FocusTarget();
  Display* dpy = conn_->native();
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);

  // Pressed and released at once.
  Chord({"Control_L", "v"});
  EXPECT_EQ(target_->NextLine(), "text fast press") << StackStatus();
  ASSERT_TRUE(StackUntil(
      [](const std::string& st) { return st.find("fast press") == std::string::npos; }, &s))
      << s;

  // Held down until the service has put the item on the clipboard, then released. Another
  // program's copy first makes the service's write show as a change of owner.
  Copy("last item");
  ASSERT_TRUE(StackUntil(Has("\"title\":\"last item\""), &s)) << s;
  FocusTarget();
  const ::Window before = XGetSelectionOwner(dpy, clipboard);
  const unsigned ctrl = platform::x11::KeycodeFor(*conn_, "Control_L");
  const unsigned v = platform::x11::KeycodeFor(*conn_, "v");
  XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(dpy, v, True, CurrentTime);
  XSync(dpy, False);
  EXPECT_TRUE(xt::WaitUntil(dpy, [&] { return XGetSelectionOwner(dpy, clipboard) != before; }));
  XTestFakeKeyEvent(dpy, v, False, CurrentTime);
  XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
  XSync(dpy, False);
  EXPECT_EQ(target_->NextLine(), "text held press") << StackStatus();
  ASSERT_TRUE(StackUntil(
      [](const std::string& st) { return st.find("held press") == std::string::npos; }, &s))
      << s;
  EXPECT_NE(s.find("last item"), std::string::npos) << "one press takes one item: " << s;
  EXPECT_EQ(conn_->ActiveWindow(), target_->window());
}

}  // namespace
}  // namespace zuvi::desktopcli
