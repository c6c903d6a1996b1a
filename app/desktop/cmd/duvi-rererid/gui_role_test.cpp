// The gui role's window: single instance, activation, closing, the first-run wizard's start and
// Ctrl+Q, with the real helper role and the real service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/helper/runtime.h"
#include "base/io.h"
#include "base/json.h"
// Last: it brings in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/gui_role_test_util.h"
#include "platform/x11/system_tray_test_util.h"

namespace zuvi::desktopcli {
namespace {

using testing::AskToClose;
using testing::ClientOf;
using testing::GuiRoleTest;
using testing::StackingIndex;
namespace xt = platform::x11::testing;

TEST_F(GuiRoleTest, ASecondStartActivatesTheFirstAndClosingLeavesHelperAndService) {
  // A window of another program, below the main window once that opens.
  Display* dpy = conn_->native();
  Window other = XCreateSimpleWindow(dpy, conn_->root(), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(dpy, other);
  XSync(dpy, False);
  StartGui();
  WaitForMainWindow();
  const std::string first = ProbedPid("gui");
  ASSERT_FALSE(first.empty());

  // The main window reads the helper's status as the host follower mirrors it. The helper
  // settles its update owner and its shortcut one after the other; once it has both, the
  // window's latest reading is the helper's own.
  std::string reported;
  std::string mirrored;
  const bool followed = Eventually([&] {
    Outcome helper_status = Exec({"--role", "helper", "--command", "status"});
    base::Result<helper::RoleStatus> s =
        base::json::Unmarshal<helper::RoleStatus>(helper_status.out);
    if (!s || s->updates.owner.empty() || s->shortcut.requested.empty()) {
      reported = helper_status.out;
      return false;
    }
    reported = "owner=" + s->updates.owner + " shortcut=" + s->shortcut.effective + "\n";
    const std::string log = base::ReadFile(dir_ + "/host-status.log", 1 << 16).value_or("");
    const size_t last = log.rfind('\n', log.size() < 2 ? 0 : log.size() - 2);
    mirrored = last == std::string::npos ? log : log.substr(last + 1);
    return mirrored == reported;
  });
  EXPECT_TRUE(followed) << "helper: " << reported << "window: " << mirrored;

  // A second start brings the first forward and ends with success; nothing is routed.
  Outcome second = Exec({"--role", "gui"});
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(ProbedPid("gui"), first);
  EXPECT_EQ(MainWindowLog(), "built\n");

  // "activate" with a route opens it in the main window.
  Outcome activate = Exec({"--role", "gui", "--command", "activate", "--payload", "\"settings\""});
  EXPECT_EQ(activate.out, "");
  EXPECT_EQ(MainWindowLog(), "built\nopen settings\n");
  Outcome status = Exec({"--role", "gui", "--command", "status"});
  EXPECT_NE(status.out.find(R"({"ready":true,"setup_required":false,"visible":true,)"),
            std::string::npos)
      << status.out;
  // A setup state it cannot read leaves the role unable to say whether it is ready: "status"
  // fails with the reason instead of answering.
  const std::string setup = base::ReadFile(dir_ + "/desktop-setup.json", 1 << 16).value_or("");
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/desktop-setup.json", "{not json"));
  Outcome unreadable = Exec({"--role", "gui", "--command", "status"});
  EXPECT_NE(unreadable.code, 0) << unreadable.out;
  EXPECT_NE(unreadable.out.find("invalid desktop setup state"), std::string::npos)
      << unreadable.out;
  EXPECT_EQ(unreadable.out.find("\"ready\""), std::string::npos) << unreadable.out;
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/desktop-setup.json", setup));

  // The update window's raise puts that window above the main window.
  Window w = GuiWindow();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(Eventually([&] { return StackingIndex(*conn_, other) < StackingIndex(*conn_, w); }));
  Outcome raised = Exec(
      {"--role", "gui", "--command", "raise-update-window", "--payload", std::to_string(other)});
  EXPECT_EQ(raised.out, "");
  EXPECT_TRUE(Eventually([&] { return StackingIndex(*conn_, other) > StackingIndex(*conn_, w); }));

  // Closing the window ends only this process.
  api::Client c(sock_);
  const std::string service = c.Service(ctx_)->id;
  const std::string helper = ProbedPid("helper");
  AskToClose(conn_->native(), w);
  EXPECT_EQ(GuiExit(), 0) << GuiLog();
  EXPECT_EQ(MainWindowLog(), "built\nopen settings\nclose\n");
  EXPECT_FALSE(Answers("gui"));
  EXPECT_EQ(ProbedPid("helper"), helper);
  EXPECT_EQ(c.Service(ctx_)->id, service);
}

// A profile new to the application shows the setup wizard: the role reports setup as required
// and nothing starts the service or builds the main window until the wizard enters.
TEST_F(GuiRoleTest, AFreshProfileShowsTheSetupWizardAndStartsNothing) {
  ASSERT_TRUE(base::Remove(dir_ + "/desktop-setup.json"));
  StartGui();
  ASSERT_TRUE(Eventually([&] {
    return Exec({"--role", "gui", "--command", "status"})
               .out.find(R"({"ready":false,"setup_required":true,"visible":true,)") !=
           std::string::npos;
  }));
  ASSERT_NE(GuiWindow(), 0u);
  EXPECT_TRUE(Answers("helper"));
  api::Client c(sock_);
  EXPECT_FALSE(c.Service(ctx_));
  EXPECT_EQ(MainWindowLog(), "");
  Outcome helper = Exec({"--role", "helper", "--command", "status"});
  EXPECT_NE(helper.out.find(R"("setup_required":true)"), std::string::npos) << helper.out;
}

// On a fresh profile without a previous version the wizard's start button, reached with Tab and
// pressed with Enter as a user would, finishes setup: the service starts only then and the
// migration record reads a fresh start.
TEST_F(GuiRoleTest, TheWelcomeStagesStartEntersTheApplication) {
  if (!wm_) GTEST_SKIP() << "no window manager hands the window the focus";
  ASSERT_TRUE(base::Remove(dir_ + "/desktop-setup.json"));
  WriteConfig("[desktop]\nsystem_window_frame = true\n");
  StartGui();
  ASSERT_TRUE(Eventually([&] {
    return Exec({"--role", "gui", "--command", "status"}).out.find("\"focused\":true") !=
           std::string::npos;
  }));
  api::Client c(sock_);
  EXPECT_FALSE(c.Service(ctx_));
  // The wizard's size first, the main window's once the wizard has let go.
  auto content_size = [&] {
    XWindowAttributes a{};
    const Window w = GuiWindow();
    if (w == 0 || XGetWindowAttributes(conn_->native(), w, &a) == 0) return std::pair(0, 0);
    return std::pair(a.width, a.height);
  };
  EXPECT_EQ(content_size(), std::pair(780, 540));
  platform::x11::Connection& x = *conn_;
  const platform::x11::KeyCode tab = platform::x11::KeycodeFor(x, "Tab");
  const platform::x11::KeyCode enter = platform::x11::KeycodeFor(x, "Return");
  const platform::x11::KeyEvent keys[] = {{tab, true}, {tab, false}, {enter, true}, {enter, false}};
  // Each stop of the focus order gets an Enter (the scene switcher only changes the scene).
  // Setup is finished (and the migration record written) once the start went through.
  auto finished = [&] { return base::Stat(dir_ + "/cli-migration.json").has_value(); };
  for (int i = 0; i < 6 && !finished(); ++i) {
    ASSERT_EQ(platform::x11::InjectKeys(x, keys), 4u);
    auto [wait, cancel] = base::WithTimeout(ctx_, 5'000);
    while (!finished() && wait.SleepFor(50)) {
    }
  }
  ASSERT_TRUE(finished());
  WaitForMainWindow();
  EXPECT_TRUE(Eventually([&] { return content_size() == std::pair(1100, 720); }))
      << content_size().first << "x" << content_size().second;
  EXPECT_NE(base::ReadFile(dir_ + "/cli-migration.json", 4096)
                .value_or("")
                .find(R"("status":"complete","outcome":"fresh")"),
            std::string::npos);
}

// In lightweight mode the helper leaves once the window process tells it that it closed, and the
// service stays on its own; the helper is told nothing when a signal ends the window process, or
// when it asked the window process to quit itself.
TEST_F(GuiRoleTest, TheHelperLearnsOfAClosedWindowOnlyWhenTheWindowClosedOnItsOwn) {
  struct Case {
    std::string name;
    std::function<void()> end;
    bool helper_stays;
  };
  const std::vector<Case> cases = {
      {"the close button",
       [this] {
         Window w = GuiWindow();
         ASSERT_NE(w, 0u);
         AskToClose(conn_->native(), w);
       },
       false},
      {"the close command",
       [this] {
         EXPECT_EQ(Exec({"--role", "gui", "--command", "close"}).out, "");
       },
       false},
      {"a termination signal",
       [this] {
         EXPECT_EQ(Run({"/bin/kill", "-TERM", std::to_string(gui_->pid())}).code, 0);
       },
       true},
  };
  WriteConfig("[desktop]\nmode = \"lightweight\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartGui();
    WaitForMainWindow();
    c.end();
    EXPECT_EQ(GuiExit(), 0) << GuiLog();
    EXPECT_FALSE(Answers("gui"));
    api::Client client(sock_);
    if (c.helper_stays) {
      EXPECT_TRUE(Answers("helper"));
    } else {
      EXPECT_TRUE(Eventually([&] { return !Answers("helper"); }));
    }
    EXPECT_TRUE(client.Service(ctx_));
    // Next case: a fresh start of everything.
    (void)Exec({"--role", "helper", "--command", "quit"});
    if (auto inst = client.Service(ctx_)) (void)client.StopService(ctx_, inst->id);
    ASSERT_TRUE(Eventually([&] { return !client.Service(ctx_) && !Answers("helper"); }));
    (void)base::RemoveAll(dir_ + "/main-window.log");
  }
}

// A helper killed while the window runs takes its service with it; the window's process starts
// the helper again, which starts the service, and copies are recorded again.
TEST_F(GuiRoleTest, AKilledHelperIsStartedAgainAndCopiesAreRecordedAgain) {
  StartGui();
  WaitForMainWindow();
  api::Client c(sock_);
  auto captured = [&](const std::string& text) {
    auto page = c.ListHistory(ctx_, "", "");
    if (!page) return false;
    for (const api::HistoryItem& it : page->items) {
      base::StringWriter got;
      if (c.CopyHistoryContent(ctx_, it.id, 0, got) && got.Take() == text) return true;
    }
    return false;
  };
  Copy("before the helper died");
  ASSERT_TRUE(Eventually([&] { return captured("before the helper died"); }));
  auto first = c.Service(ctx_);
  ASSERT_TRUE(first) << first.error().message();
  const std::string helper = ProbedPid("helper");
  ASSERT_TRUE(helper.starts_with("\"pid\":")) << helper;

  const auto killed_at = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"/bin/kill", "-9", helper.substr(6)}).code, 0);
  ASSERT_TRUE(Eventually([&] {
    auto next = c.Service(ctx_);
    return next && next->pid != first->pid && ProbedPid("helper") != helper &&
           !ProbedPid("helper").empty();
  })) << base::ReadFile(dir_ + "/desktop-runtime/gui.log", 1 << 20).value_or("");
  Copy("after the helper came back");
  ASSERT_TRUE(Eventually([&] { return captured("after the helper came back"); }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - killed_at);
  RecordProperty("recovered_ms", std::to_string(took.count()));
  EXPECT_TRUE(Answers("gui"));
}

// The session's bus goes away while the X session goes on, or the login has none: the helper
// runs on without what the bus carries (the tray, desktop notifications) and says so, its service
// keeps answering, copies are recorded, and the window never has to start a helper again.
struct BusLoss {
  const char* name;
  bool bus_at_login;  // false: the address names no bus
};

class HelperWithoutABusTest : public GuiRoleTest, public ::testing::WithParamInterface<BusLoss> {};

TEST_P(HelperWithoutABusTest, TheHelperRunsOnWithoutTheBus) {
  const BusLoss& c = GetParam();
  if (!c.bus_at_login) bus_address_ = "unix:path=" + dir_ + "/no-bus";
  StartGui();
  WaitForMainWindow();
  api::Client client(sock_);
  auto service = client.Service(ctx_);
  ASSERT_TRUE(service) << service.error().message();
  const std::string helper = ProbedPid("helper");
  ASSERT_TRUE(helper.starts_with("\"pid\":")) << helper;
  auto helper_log = [&] {
    return base::ReadFile(dir_ + "/desktop-runtime/helper.log", 1 << 20).value_or("");
  };
  if (c.bus_at_login) {
    bus_.Stop();
    // What went with the bus, and why.
    for (const char* lost : {"tray: the session bus went away (", "running on without a tray",
                             "notifications: the session bus went away (",
                             "running on without desktop notifications"}) {
      ASSERT_TRUE(Eventually([&] { return helper_log().find(lost) != std::string::npos; }))
          << lost << " not in:\n"
          << helper_log();
    }
  }
  Copy(std::string("recorded without a bus: ") + c.name);
  ASSERT_TRUE(Eventually([&] {
    auto page = client.ListHistory(ctx_, "", "");
    if (!page) return false;
    for (const api::HistoryItem& it : page->items) {
      base::StringWriter got;
      if (client.CopyHistoryContent(ctx_, it.id, 0, got) &&
          got.Take() == std::string("recorded without a bus: ") + c.name) {
        return true;
      }
    }
    return false;
  })) << helper_log();
  EXPECT_EQ(ProbedPid("helper"), helper) << helper_log();
  auto now = client.Service(ctx_);
  ASSERT_TRUE(now) << now.error().message();
  EXPECT_EQ(now->pid, service->pid);
  EXPECT_TRUE(Answers("gui"));
}

INSTANTIATE_TEST_SUITE_P(Buses, HelperWithoutABusTest,
                         ::testing::Values(BusLoss{"TheBusGoesAway", true},
                                           BusLoss{"NoBusAtLogin", false}),
                         [](const ::testing::TestParamInfo<BusLoss>& i) {
                           return std::string(i.param.name);
                         });

// The X session ends (the user logs out, the server stops): the helper ends with it, and the
// service it owns, so that the next session starts its own rather than finding this one's
// helper, which would open its windows on the display that is gone.
TEST_F(GuiRoleTest, TheEndOfTheXSessionEndsTheHelperAndTheService) {
  StartGui();
  WaitForMainWindow();
  const std::string helper = ProbedPid("helper");
  ASSERT_TRUE(helper.starts_with("\"pid\":")) << helper;
  wm_.reset();
  conn_.reset();
  x_.reset();  // stops the server and waits for it
  EXPECT_TRUE(Eventually([&] {
    return Run({"/bin/kill", "-0", helper.substr(6)}).code != 0;
  })) << "the helper outlived its display: "
      << base::ReadFile(dir_ + "/desktop-runtime/helper.log", 1 << 20).value_or("");
  (void)GuiExit();
  ExpectNothingLeft();
}

// Ctrl+Q in the window quits the whole application: the helper is told, and it ends itself and
// the service it owns.
TEST_F(GuiRoleTest, CtrlQQuitsTheWholeApplication) {
  if (!wm_) GTEST_SKIP() << "no window manager hands the window the focus";
  StartGui();
  WaitForMainWindow();
  ASSERT_TRUE(Eventually([&] {
    return Exec({"--role", "gui", "--command", "status"}).out.find("\"focused\":true") !=
           std::string::npos;
  }));
  platform::x11::Connection& c = *conn_;
  const platform::x11::KeyCode ctrl = platform::x11::KeycodeFor(c, "Control_L");
  const platform::x11::KeyCode q = platform::x11::KeycodeFor(c, "q");
  const platform::x11::KeyEvent keys[] = {{ctrl, true}, {q, true}, {q, false}, {ctrl, false}};
  ASSERT_EQ(platform::x11::InjectKeys(c, keys), 4u);
  EXPECT_EQ(GuiExit(), 0) << GuiLog();
  ExpectNothingLeft();
}

// The tray's "open" opens the main window in a process of its own; a second start brings it
// forward over another program's window; closing it leaves the helper and the service; the tray
// opens it again; Ctrl+Q then ends everything.
TEST_F(GuiRoleTest, TheTrayOpensTheWindowASecondStartFocusesItAndCtrlQEndsAll) {
  if (!wm_) GTEST_SKIP() << "no window manager hands the window the focus";
  platform::testing::TestStatusNotifierWatcher watcher(bus_.address());
  ASSERT_EQ(Exec({"--background"}).code, 0);
  const std::vector<std::string> items = watcher.WaitItems(1);
  ASSERT_EQ(items.size(), 1u);
  platform::testing::TestTrayPanel panel(bus_.address(), items[0]);
  ASSERT_FALSE(panel.Labels().empty());
  ASSERT_EQ(panel.Labels()[0], "打开主窗口");
  EXPECT_FALSE(Answers("gui"));
  api::Client c(sock_);
  ASSERT_TRUE(c.Service(ctx_));
  const std::string service = c.Service(ctx_)->id;
  const std::string helper = ProbedPid("helper");
  Display* dpy = conn_->native();
  // The gui role's window, started by the helper.
  auto window = [&] {
    Window w = 0;
    Eventually([&] {
      const std::string probed = ProbedPid("gui");  // "\"pid\":N"
      const long pid = probed.empty() ? 0 : std::stol(probed.substr(probed.find(':') + 1));
      w = pid == 0 ? 0 : ClientOf(dpy, conn_->root(), pid);
      return w != 0;
    });
    return w;
  };
  auto focused = [&] {
    return Exec({"--role", "gui", "--command", "status"}).out.find("\"focused\":true") !=
           std::string::npos;
  };

  ASSERT_TRUE(panel.ClickLabel("打开主窗口"));
  ASSERT_TRUE(Eventually([&] { return MainWindowLog() == "built\n"; })) << MainWindowLog();
  Window w = window();
  ASSERT_NE(w, 0u);

  // Another program's window takes the focus over it; a second start gives it back.
  const Window other = xt::FocusedBackdrop(dpy, conn_->root());
  ASSERT_NE(other, 0u);
  ASSERT_TRUE(Eventually([&] { return !focused(); }));
  Outcome second = Exec({"--role", "gui"});
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_TRUE(Eventually(focused));
  EXPECT_TRUE(Eventually([&] { return xt::StackedAbove(*conn_, w, other); }));
  EXPECT_EQ(MainWindowLog(), "built\n");

  // Closing the window leaves the helper and the service; the tray opens a new window.
  AskToClose(dpy, w);
  ASSERT_TRUE(Eventually([&] { return !Answers("gui"); }));
  EXPECT_EQ(MainWindowLog(), "built\nclose\n");
  EXPECT_EQ(ProbedPid("helper"), helper);
  EXPECT_EQ(c.Service(ctx_)->id, service);
  ASSERT_TRUE(panel.ClickLabel("打开主窗口"));
  ASSERT_TRUE(Eventually([&] { return MainWindowLog() == "built\nclose\nbuilt\n"; }))
      << MainWindowLog();
  w = window();
  ASSERT_NE(w, 0u);

  // Ctrl+Q in it ends the window, the helper and the service.
  ASSERT_TRUE(Eventually(focused));
  platform::x11::Connection& x = *conn_;
  const platform::x11::KeyCode ctrl = platform::x11::KeycodeFor(x, "Control_L");
  const platform::x11::KeyCode q = platform::x11::KeycodeFor(x, "q");
  const platform::x11::KeyEvent keys[] = {{ctrl, true}, {q, true}, {q, false}, {ctrl, false}};
  ASSERT_EQ(platform::x11::InjectKeys(x, keys), 4u);
  ExpectNothingLeft();
}

// A panel with only an X11 system tray: the helper's icon docks there, its right click opens
// the menu, and the menu's "退出" ends everything.
TEST_F(GuiRoleTest, OnAnX11SystemTrayTheIconsMenuQuitsEverything) {
  xt::TestSystemTray tray(display_);
  ASSERT_TRUE(tray.ok());
  ASSERT_EQ(Exec({"--background"}).code, 0);
  ASSERT_TRUE(tray.WaitIcons(1)) << "the helper's icon did not dock";
  api::Client c(sock_);
  ASSERT_TRUE(Eventually([&] { return c.Service(ctx_).ok(); }));
  // As it starts, the helper learns whether this build updates itself, and its menu gains the
  // update check then. The icon's menu is final once the same menu on the bus holds it: the
  // X11 icon takes each menu before the bus item does.
  helper::RoleStatus status;
  ASSERT_TRUE(Eventually([&] {
    base::Result<helper::RoleStatus> s = base::json::Unmarshal<helper::RoleStatus>(
        Exec({"--role", "helper", "--command", "status"}).out);
    if (s) status = *s;
    return s && !s->updates.owner.empty();
  }));
  if (status.updates.supported) {
    const std::string pid = ProbedPid("helper");  // "\"pid\":N"
    platform::testing::TestTrayPanel bus_menu(
        bus_address_, "org.kde.StatusNotifierItem-" + pid.substr(pid.find(':') + 1) + "-1");
    ASSERT_TRUE(Eventually([&] {
      const std::vector<std::string> labels = bus_menu.Labels();
      return std::ranges::find(labels, "检查更新") != labels.end();
    }));
  }

  const Window icon = tray.icons()[0];
  xt::ClickIn(*conn_, icon, xt::TestSystemTray::kSide / 2, xt::TestSystemTray::kSide / 2, Button3);
  const Window menu = xt::WaitMenuPopup(*conn_);
  ASSERT_NE(menu, 0u) << "no menu opened";
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(conn_->native(), menu, &a));
  // "退出" is the last row.
  xt::ClickIn(*conn_, menu, a.width / 2, a.height - 4, Button1);
  ExpectNothingLeft();
}

// With no tray at all, the first close of the main window says once that the program runs on;
// the notice's click opens the window again.
TEST_F(GuiRoleTest, WithoutATrayTheFirstCloseSaysOnceThatTheProgramRunsOn) {
  platform::testing::TestNotificationServer notices(bus_address_);
  StartGui();
  WaitForMainWindow();
  Window w = GuiWindow();
  ASSERT_NE(w, 0u);
  AskToClose(conn_->native(), w);
  EXPECT_EQ(GuiExit(), 0) << GuiLog();
  std::vector<platform::testing::ShownNotification> shown = notices.WaitShown(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].body.find("Ctrl+Q"), std::string::npos) << shown[0].body;
  EXPECT_TRUE(Answers("helper"));

  notices.Invoke(shown[0].id, "default");
  ASSERT_TRUE(Eventually([&] { return MainWindowLog() == "built\nclose\nbuilt\nopen main\n"; }))
      << MainWindowLog();
  // The window of that start closes too: nothing more is said.
  Window again = 0;
  ASSERT_TRUE(Eventually([&] {
    const std::string probed = ProbedPid("gui");
    const long pid = probed.empty() ? 0 : std::stol(probed.substr(probed.find(':') + 1));
    again = pid == 0 ? 0 : ClientOf(conn_->native(), conn_->root(), pid);
    return again != 0;
  }));
  AskToClose(conn_->native(), again);
  ASSERT_TRUE(Eventually([&] { return !Answers("gui"); }));
  EXPECT_EQ(notices.WaitShown(1).size(), 1u);
  ASSERT_EQ(Exec({"--role", "helper", "--command", "quit"}).code, 0);
  ExpectNothingLeft();
}

}  // namespace
}  // namespace zuvi::desktopcli
