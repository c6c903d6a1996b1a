// The tray on a private session bus with a watcher written for the tests: the item registers, a
// panel reads its icon, tooltip and menu, and menu clicks reach the tray's handlers on the UI
// thread (here: the test's own queue of posted work).
#include "app/desktop/internal/trayicon/status_host.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/trayicon/render.h"
#include "base/sync.h"
#include "platform/dbus_test_util.h"
#include "platform/status_notifier.h"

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
  int shows = 0, panels = 0, quits = 0;

  TrayController Setup(const std::string& style) {
    StatusHostOptions o;
    o.address = bus.address();
    o.quit = [this] { ++quits; };
    o.run_on_main = [this](std::function<void()> fn) { (void)main.TrySend(fn); };
    o.wait_for_watcher = wait_for_watcher;
    o.log = [this](const std::string& line) { log.push_back(line); };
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
            (std::vector<std::string>{"Open main window", "Quick panel", "-", "Quit"}));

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

}  // namespace
}  // namespace zuvi::trayicon
