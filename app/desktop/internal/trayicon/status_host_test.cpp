// The tray on a private session bus with a watcher written for the tests: the item registers, a
// panel reads its icon, tooltip and menu, and menu clicks reach the tray's handlers on the UI
// thread (here: the test's own queue of posted work).
#include "app/desktop/internal/trayicon/status_host.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/desktop/internal/trayicon/render.h"
#include "base/sync.h"
#include "platform/dbus_test_util.h"
#include "platform/status_notifier.h"
#include "platform/x11/system_tray.h"

namespace zuvi::trayicon {
namespace {

using platform::testing::TestSessionBus;
using platform::testing::TestStatusNotifierWatcher;
using platform::testing::TestTrayPanel;

struct Fixture {
  TestSessionBus bus;
  base::Chan<std::function<void()>> main{32};  // the UI thread's queue
  std::vector<std::string> routes, log;
  bool wait_for_watcher = false;
  std::optional<std::string> address;  // another session bus address than the test bus's
  int shows = 0, panels = 0, quits = 0;
  // The X11 system tray: whether its tray is there, and the icon made in it.
  bool system_tray = false;
  bool tray_present = false;
  platform::x11::FakeSystemTrayIcon* icon = nullptr;

  TrayController Setup(const std::string& style) {
    StatusHostOptions o;
    o.address = address.value_or(bus.address());
    o.quit = [this] { ++quits; };
    o.run_on_main = [this](std::function<void()> fn) { (void)main.TrySend(fn); };
    o.wait_for_watcher = wait_for_watcher;
    o.log = [this](const std::string& line) { log.push_back(line); };
    o.system_tray = system_tray;
    o.make_system_tray = [this](const platform::x11::SystemTrayOptions& so,
                                platform::x11::SystemTrayCallbacks cb)
        -> base::Result<std::unique_ptr<platform::x11::SystemTrayIcon>> {
      if (!tray_present && !so.wait_for_tray) return base::Err(platform::x11::kErrNoSystemTray);
      auto made = std::make_unique<platform::x11::FakeSystemTrayIcon>();
      made->callbacks = std::move(cb);
      made->SetIcon(so.icon);
      made->SetMenu(so.menu);
      made->SetToolTip(so.tooltip);
      made->SetDocking(so.docking);
      made->SetDark(so.dark);
      made->SetTrayPresent(tray_present);
      icon = made.get();
      return std::unique_ptr<platform::x11::SystemTrayIcon>(std::move(made));
    };
    TrayHooks hooks;
    hooks.render = Render;
    hooks.run_on_main = o.run_on_main;
    hooks.log = [this](const std::string& line) { log.push_back(line); };
    TrayActions a;
    a.show_main = [this] { ++shows; };
    a.open_route = [this](const std::string& r) { routes.push_back(r); };
    a.open_panel = [this] { ++panels; };
    config::Desktop d;
    d.language = "en";
    d.tray_icon = style;
    return SetupTrayWith(base::Context::Background(), "linux", StatusNotifierFactory(o), d, hooks,
                         a);
  }
  // Runs the next piece of work posted to the UI thread.
  bool RunPosted() {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
    auto fn = main.Receive(ctx);
    if (!fn) return false;
    (*fn)();
    return true;
  }
};

TEST(StatusHostTest, TheTrayRegistersAndItsMenuReachesTheHandlers) {
  Fixture f;
  ASSERT_FALSE(f.bus.address().empty());
  TestStatusNotifierWatcher watcher(f.bus.address());
  TrayController c = f.Setup("glyph");
  auto items = watcher.WaitItems(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(f.log.empty());

  TestTrayPanel panel(f.bus.address(), items[0]);
  EXPECT_EQ(panel.Item("Id").get<std::string>(), "duvi-rererid");
  int w = 0, h = 0;
  std::vector<uint8_t> rgba = panel.IconRgba(w, h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  auto want = Render("glyph");
  ASSERT_TRUE(want);
  auto want_rgba = gui::DecodePngRgba(want->png);
  ASSERT_TRUE(want_rgba);
  EXPECT_EQ(rgba, want_rgba->rgba);
  EXPECT_EQ(panel.Item("ToolTip").get<TestTrayPanel::ToolTip>().get<2>(), "Zuvi");
  EXPECT_EQ(panel.Labels(),
            (std::vector<std::string>{"Open main window", "Quick Panel", "-", "Quit"}));

  panel.Click(1);
  ASSERT_TRUE(f.RunPosted());
  EXPECT_EQ(f.shows, 1);
  panel.Click(2);
  ASSERT_TRUE(f.RunPosted());
  EXPECT_EQ(f.panels, 1);
  panel.Click(4);
  ASSERT_TRUE(f.RunPosted());
  EXPECT_EQ(f.quits, 1);
  panel.item->callMethod("Activate")
      .onInterface("org.kde.StatusNotifierItem")
      .withArguments(int32_t{0}, int32_t{0});
  ASSERT_TRUE(f.RunPosted());
  EXPECT_EQ(f.shows, 2);

  // Pending requests: a new first entry, a separator and the tooltip; its click opens the device.
  c.update_pending({3, "p1", "Laptop"});
  EXPECT_EQ(panel.Item("ToolTip").get<TestTrayPanel::ToolTip>().get<2>(),
            "Zuvi · Pending device requests (3)");
  auto labels = panel.Labels();
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(labels[1], "-");
  panel.Click(1);
  ASSERT_TRUE(f.RunPosted());
  EXPECT_EQ(f.routes, (std::vector<std::string>{"devices:p1"}));

  // A new style replaces the icon.
  config::Desktop d;
  d.language = "en";
  d.tray_icon = "cat";
  c.update_config(d);
  rgba = panel.IconRgba(w, h);
  auto cat = gui::DecodePngRgba(Render("cat")->png);
  ASSERT_TRUE(cat);
  EXPECT_EQ(rgba, cat->rgba);
}

TEST(StatusHostTest, WithoutAWatcherThereIsNoTrayAndTheLogSaysSo) {
  Fixture f;
  TrayController c = f.Setup("cat");
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_NE(f.log[0].find("no status notifier watcher"), std::string::npos) << f.log[0];
  c.update_pending({1, "p", "n"});  // the no-op controller
  c.update_update_check(true);
}

// A tray that waits for a panel says so in the log, and appears once a panel starts.
TEST(StatusHostTest, AWaitingTrayAppearsWhenAWatcherStarts) {
  Fixture f;
  f.wait_for_watcher = true;
  TrayController c = f.Setup("cat");
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_NE(f.log[0].find("the tray appears when one starts"), std::string::npos) << f.log[0];
  TestStatusNotifierWatcher watcher(f.bus.address());
  auto items = watcher.WaitItems(1);
  ASSERT_EQ(items.size(), 1u);
  TestTrayPanel panel(f.bus.address(), items[0]);
  EXPECT_EQ(panel.Item("Id").get<std::string>(), "duvi-rererid");
  ASSERT_FALSE(panel.Labels().empty());
}

// A panel with only an X11 system tray shows the icon there; a status-notifier watcher that
// starts later takes it over, and the X11 tray has it back when the watcher goes.
TEST(StatusHostTest, WithoutAWatcherTheSystemTrayShowsTheIconUntilOneComes) {
  Fixture f;
  f.system_tray = true;
  f.tray_present = true;
  TrayController c = f.Setup("glyph");
  ASSERT_NE(f.icon, nullptr);
  EXPECT_TRUE(f.icon->Docked());
  EXPECT_TRUE(c.shown());
  EXPECT_TRUE(f.log.empty()) << f.log[0];
  EXPECT_EQ(f.icon->tooltip(), "Zuvi");
  EXPECT_EQ(f.icon->icon().width, 32);
  std::vector<std::string> labels;
  for (const platform::TrayMenuEntry& e : f.icon->menu()) {
    labels.push_back(e.separator ? "-" : e.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Open main window", "Quick Panel", "-", "Quit"}));
  f.icon->callbacks.menu_clicked(1);
  ASSERT_TRUE(f.RunPosted());
  EXPECT_EQ(f.panels, 1);
  f.icon->callbacks.activate();
  ASSERT_TRUE(f.RunPosted());
  EXPECT_EQ(f.shows, 1);
  c.update_pending({2, "p1", "Laptop"});
  EXPECT_EQ(f.icon->tooltip(), "Zuvi · Pending device requests (2)");
  // The menu it draws itself takes the windows' colour mode.
  EXPECT_FALSE(f.icon->dark());
  config::Desktop dark;
  dark.language = "en";
  dark.tray_icon = "glyph";
  dark.color_mode = "dark";
  c.update_config(dark);
  EXPECT_TRUE(f.icon->dark());

  auto watcher = std::make_unique<TestStatusNotifierWatcher>(f.bus.address());
  ASSERT_EQ(watcher->WaitItems(1).size(), 1u);
  auto until = [](const std::function<bool()>& cond) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
    while (!cond()) {
      if (!ctx.SleepFor(10)) return cond();
    }
    return true;
  };
  EXPECT_TRUE(until([&] { return !f.icon->docking(); })) << "the X11 icon stays beside the item";
  EXPECT_FALSE(f.icon->Docked());
  EXPECT_TRUE(c.shown());
  watcher.reset();
  EXPECT_TRUE(until([&] { return f.icon->Docked(); })) << "the X11 tray does not have it back";
}

// With neither tray the log says so once, and the icon appears when a tray starts.
TEST(StatusHostTest, WithNeitherTrayTheLogSaysSoAndTheIconWaits) {
  Fixture f;
  f.system_tray = true;
  TrayController c = f.Setup("cat");
  ASSERT_NE(f.icon, nullptr);
  EXPECT_FALSE(c.shown());
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_NE(f.log[0].find("no system tray on the X display"), std::string::npos) << f.log[0];
  EXPECT_NE(f.log[0].find("no status notifier watcher"), std::string::npos) << f.log[0];
  f.icon->SetTrayPresent(true);
  EXPECT_TRUE(f.icon->Docked());
  EXPECT_TRUE(c.shown());
}

// Without a session bus the X11 tray alone is tried, and the log names each missing piece once
// under the tray's name.
TEST(StatusHostTest, WithoutASessionBusTheLogSaysSoOnce) {
  Fixture f;
  f.system_tray = true;
  f.address = "unix:path=/nonexistent/zuvi-test-bus";
  TrayController c = f.Setup("cat");
  ASSERT_NE(f.icon, nullptr);
  ASSERT_FALSE(f.log.empty());
  EXPECT_EQ(f.log[0], "tray: no session bus");
  for (const std::string& line : f.log) {
    EXPECT_EQ(line.rfind("tray: ", 0), 0u) << line;
    EXPECT_EQ(line.find("tray: tray:"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zuvi::trayicon
