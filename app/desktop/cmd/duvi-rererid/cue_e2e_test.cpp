// The action cue end to end: a link copied by another program raises the plugin's cue, the helper
// launches the cue role whose pill shows it, the user's Space runs the action through the helper,
// the link reaches xdg-open and the pill goes with the cue; --cue and --cue-trigger do the same
// from the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

// Last: these bring in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/cue_e2e_test_util.h"

namespace zuvi::desktopcli {
namespace {

using Calls = std::vector<std::vector<std::string>>;

using testing::CueEndToEndTest;

TEST_F(CueEndToEndTest, ACopiedLinksPillRunsItsActionOnSpaceAndGoesWithTheCue) {
  ASSERT_EQ(Exec({"--background"}).code, 0);
  WaitForStatus("\"ready\":true");

  std::string cue;
  const std::string link = CopyLinkUntilShown("https://example.org/cue", &cue);
  ASSERT_FALSE(link.empty()) << "no pill showed a copied link's cue";
  const long pid = CueRolePid();
  ASSERT_NE(pid, 0);
  ASSERT_TRUE(Eventually([&] { return ShowsWindow(pid); })) << "the pill is not on the screen";

  // The helper holds Space while the pill shows the cue; the user's press runs the action.
  ASSERT_TRUE(KeyHeldElsewhere("space"));
  Press("space");
  EXPECT_EQ(launcher_->WaitCalls(1), (Calls{{link}}));
  // The trigger ends the cue on the service, and the pill with it.
  EXPECT_TRUE(CueRoleEnds());
  EXPECT_FALSE(ServiceCue().has_value());
  EXPECT_TRUE(KeyHeldElsewhere("space", false)) << "Space stays taken after the cue ended";
  EXPECT_EQ(launcher_->Calls().size(), 1u);
}

// The user types into a window of another program when the first pill of the session appears,
// and presses Space the moment it is on the screen: the press runs the action and never reaches
// the window.
TEST_F(CueEndToEndTest, SpaceThePillOffersNeverReachesTheFocusedWindow) {
  ASSERT_EQ(Exec({"--background"}).code, 0);
  WaitForStatus("\"ready\":true");

  // The focused window of the other program, on a connection of its own.
  auto typing = platform::x11::Connection::Open(display_);
  ASSERT_TRUE(typing) << typing.error().message();
  Display* dpy = (*typing)->native();
  const Window field = XCreateSimpleWindow(dpy, (*typing)->root(), 40, 40, 300, 80, 0, 0, 0);
  XSelectInput(dpy, field, KeyPressMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(dpy, field);
  XEvent e{};
  ASSERT_TRUE(platform::x11::testing::WaitUntil(dpy, [&] {
    return XCheckTypedWindowEvent(dpy, field, MapNotify, &e) != 0;
  })) << "the typing window did not map";
  XSetInputFocus(dpy, field, RevertToParent, CurrentTime);
  ASSERT_TRUE(platform::x11::testing::WaitUntil(dpy, [&] {
    return XCheckTypedWindowEvent(dpy, field, FocusIn, &e) != 0;
  })) << "the typing window did not take the focus";
  // Every window mapped from now on: the pill is the first one.
  XSelectInput(dpy, (*typing)->root(), SubstructureNotifyMask);
  XSync(dpy, False);

  std::string link;
  for (int i = 0; i < 5 && link.empty(); ++i) {
    const std::string copied = "https://example.org/typing?try=" + std::to_string(i);
    Copy(copied);
    // The helper may miss a copy made early in its life; a later one is seen.
    if (platform::x11::testing::WaitUntil(
            dpy, [&] { return XCheckTypedEvent(dpy, MapNotify, &e) != 0; },
            std::chrono::milliseconds(15'000))) {
      link = copied;
    }
  }
  ASSERT_FALSE(link.empty()) << "no pill appeared for a copied link";
  Press("space");

  // Either the helper took the press and the action runs, or the window got it.
  bool typed = false;
  ASSERT_TRUE(Eventually([&] {
    while (XCheckTypedWindowEvent(dpy, field, KeyPress, &e) != 0) typed = true;
    return typed || !launcher_->Calls().empty();
  }));
  EXPECT_FALSE(typed) << "the Space went to the focused window";
  EXPECT_EQ(launcher_->WaitCalls(1), (Calls{{link}}));
}

TEST_F(CueEndToEndTest, CueShowsTheCurrentCueAndCueTriggerRunsItsAction) {
  ASSERT_EQ(Exec({"--background"}).code, 0);
  WaitForStatus("\"ready\":true");
  std::string first;
  ASSERT_FALSE(CopyLinkUntilShown("https://example.org/first", &first).empty())
      << "no pill showed a copied link's cue";

  // While the quick panel shows, the helper clears its pill and shows no other.
  Outcome suppressed = Exec(
      {"--role", "helper", "--command", "panel-visibility", "--payload", R"({"visible":true})"});
  ASSERT_EQ(suppressed.code, 0) << suppressed.out;
  ASSERT_TRUE(CueRoleEnds());
  const std::string link = "https://example.org/line";
  Copy(link);
  std::optional<api::CueSlot> slot;
  ASSERT_TRUE(Eventually([&] {
    slot = ServiceCue();
    return slot && slot->cue_id != first;
  }));
  const std::string cue = slot->cue_id;

  // --cue becomes the cue role itself and shows the current cue.
  auto shown = platform::Spawn(ProgramOptions({program_, "--cue"}));
  ASSERT_TRUE(shown) << shown.error().message();
  ASSERT_TRUE(Eventually([&] { return VisibleCue() == cue; }));
  EXPECT_EQ(CueRolePid(), static_cast<long>((*shown)->pid()));
  ASSERT_TRUE(Eventually([&] { return ShowsWindow((*shown)->pid()); }));
  // The steps below start several programs one after another: the pointer holds the pill, so
  // that the cue outlasts them on a loaded machine.
  ASSERT_TRUE(HoldPill((*shown)->pid())) << "the held pill did not keep its cue alive";

  // A second --cue, or a second start of the role, hands over to the running role and ends at
  // once.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--cue"}, {"--role", "cue"}}) {
    Outcome again = Exec(args);
    EXPECT_EQ(again.code, 0) << args.back();
    EXPECT_EQ(again.out, "") << args.back();
    EXPECT_EQ(CueRolePid(), static_cast<long>((*shown)->pid()));
  }

  // --cue-trigger runs the current cue's action and opens its link here.
  Outcome triggered = Exec({"--cue-trigger"});
  EXPECT_EQ(triggered.code, 0) << triggered.out;
  EXPECT_EQ(triggered.out, "");
  EXPECT_EQ(launcher_->WaitCalls(1), (Calls{{link}}));
  // The cue ended, and the role that --cue became with it.
  EXPECT_EQ((*shown)->Wait().value_or(-1000), 0);
  EXPECT_FALSE(ServiceCue().has_value());

  // With no cue left, --cue-trigger has nothing to run.
  Outcome idle = Exec({"--cue-trigger"});
  EXPECT_EQ(idle.code, 0) << idle.out;
  EXPECT_EQ(launcher_->Calls().size(), 1u);
}

using testing::CueReceiveTest;

// A file from the paired device: the pill on screen gives way to the receive's progress, which
// ends on the received item written to the clipboard, and the pill then goes by itself. The pill
// reads the receive when the service tells of it: a transfer over the loopback may be complete by
// the first look, and the pill then goes from the slot to the end without a share between.
TEST_F(CueReceiveTest, AFileFromAPairedDeviceShowsItsProgressWhileItLastsAndThenReceived) {
  StartAndPair();
  if (HasFatalFailure()) return;
  const std::string received = "receive 已接收 6.0 MiB · 已写入剪贴板";
  static const std::regex progress(R"(receive [0-9]+% [0-9.]+ (B|KiB|MiB) / 6\.0 MiB)");
  std::vector<std::string> shown;  // the lines of the last attempt
  // The pill follows a receive it sees while it lasts: on a fast machine the transfer may end
  // between two looks, and the item then arrives with the pill unchanged; a new attempt sends
  // again.
  bool followed = false;
  for (int attempt = 1; attempt <= 3 && !followed; ++attempt) {
    std::string cue;
    ASSERT_FALSE(CopyLinkUntilShown("https://example.org/before", &cue).empty())
        << "no pill showed a copied link's cue";
    ASSERT_TRUE(Eventually([&] {
      const std::vector<std::string> all = PillLines();
      return !all.empty() && all.back() == "slot " + cue;
    }));
    const size_t from = PillLines().size() - 1;
    const std::string sent = SendFile("big.bin", 6 << 20, attempt);
    ASSERT_FALSE(sent.empty());
    ASSERT_TRUE(receiver_events_->WaitFor([&](const std::string& id) {
      return receiver_->ContentOf(id, sender_id_, "file", 6 << 20).has_value();
    })) << "the file did not reach the desktop";
    // The received item lands; the pill shows its end within a moment when it saw the receive.
    auto [ctx, cancel] = base::WithTimeout(ctx_, 5'000);
    do {
      const std::vector<std::string> all = PillLines();
      shown.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                   all.end());
      followed = std::find(shown.begin(), shown.end(), received) != shown.end();
    } while (!followed && ctx.SleepFor(50));
  }
  ASSERT_TRUE(followed) << ::testing::PrintToString(shown);
  // From the slot, through the transfer in progress (a share and its byte counts) where the pill
  // saw it, to its end.
  const auto end = std::find(shown.begin(), shown.end(), received);
  EXPECT_TRUE(shown.front().starts_with("slot ")) << ::testing::PrintToString(shown);
  EXPECT_TRUE(std::all_of(shown.begin() + 1, end, [](const std::string& l) {
    return std::regex_match(l, progress);
  })) << ::testing::PrintToString(shown);
  EXPECT_TRUE(CueRoleEnds());
}

}  // namespace
}  // namespace zuvi::desktopcli
