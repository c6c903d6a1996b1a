// The status-notifier item against a private bus and a watcher written for the tests, read the way
// a panel reads it: properties, the menu layout, and menu events.
#include "platform/status_notifier.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/context.h"
#include "base/sync.h"
#include "platform/dbus_test_util.h"

namespace zuvi::platform {
namespace {

using testing::TestSessionBus;
using testing::TestStatusNotifierWatcher;

using testing::TestTrayPanel;
using Pixmap = TestTrayPanel::Pixmap;
using ToolTip = TestTrayPanel::ToolTip;

TrayPixmap TwoPixels() {
  // Opaque red, then half-transparent blue.
  return {2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
}

TEST(StatusNotifierTest, RegistersAndServesIconToolTipAndMenu) {
  TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  TestStatusNotifierWatcher watcher(bus.address());
  base::Chan<size_t> clicks(8);
  base::Chan<int> activations(8);
  StatusNotifierCallbacks cb;
  cb.menu_clicked = [&](size_t i) { (void)clicks.TrySend(i); };
  cb.activate = [&] {
    int one = 1;
    (void)activations.TrySend(one);
  };
  StatusNotifierOptions o;
  o.address = bus.address();
  o.id = "duvi-rererid";
  o.tooltip = "Zuvi";
  o.icon = TwoPixels();
  o.menu = {{"Open main window"}, {"Quick_panel"}, {"", true}, {"Quit"}};
  auto item = StatusNotifierItem::Create(o, cb);
  ASSERT_TRUE(item) << item.error().message();

  auto items = watcher.WaitItems(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (*item)->BusName());

  TestTrayPanel panel(bus.address(), items[0]);
  EXPECT_EQ(panel.Item("Id").get<std::string>(), "duvi-rererid");
  EXPECT_EQ(panel.Item("Status").get<std::string>(), "Active");
  auto pixmaps = panel.Item("IconPixmap").get<std::vector<Pixmap>>();
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].get<0>(), 2);
  EXPECT_EQ(pixmaps[0].get<1>(), 1);
  // ARGB in network order, straight alpha.
  EXPECT_EQ(pixmaps[0].get<2>(), (std::vector<uint8_t>{255, 255, 0, 0, 128, 0, 0, 255}));
  EXPECT_EQ(panel.Item("ToolTip").get<ToolTip>().get<2>(), "Zuvi");
  // A literal underscore is doubled so that it is not taken as a mnemonic.
  EXPECT_EQ(panel.Labels(),
            (std::vector<std::string>{"Open main window", "Quick__panel", "-", "Quit"}));

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
  panel.Click(2);
  auto got = clicks.Receive(ctx);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 1u);
  // Separators, the root and unknown ids do nothing; the next click is the one that counts.
  panel.Click(3);
  panel.Click(0);
  panel.Click(99);
  panel.Click(4);
  got = clicks.Receive(ctx);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 3u);

  panel.item->callMethod("Activate")
      .onInterface("org.kde.StatusNotifierItem")
      .withArguments(int32_t{0}, int32_t{0});
  EXPECT_TRUE(activations.Receive(ctx));

  // Later changes are what the panel reads next.
  (*item)->SetToolTip("Zuvi · 2");
  (*item)->SetMenu({{"Pending (2)"}, {"", true}, {"Quit"}});
  (*item)->SetIcon({1, 1, {1, 2, 3, 4}});
  EXPECT_EQ(panel.Item("ToolTip").get<ToolTip>().get<2>(), "Zuvi · 2");
  EXPECT_EQ(panel.Labels(), (std::vector<std::string>{"Pending (2)", "-", "Quit"}));
  EXPECT_EQ(panel.Item("IconPixmap").get<std::vector<Pixmap>>()[0].get<2>(),
            (std::vector<uint8_t>{4, 1, 2, 3}));
}

TEST(StatusNotifierTest, NoWatcherMeansNoTray) {
  TestSessionBus bus;
  StatusNotifierOptions o;
  o.address = bus.address();
  o.id = "duvi-rererid";
  auto item = StatusNotifierItem::Create(o, {});
  ASSERT_FALSE(item);
  EXPECT_TRUE(item.error().Is(kErrNoTrayWatcher));

  o.address = "unix:path=/nonexistent/zuvi-test-bus";
  item = StatusNotifierItem::Create(o, {});
  ASSERT_FALSE(item);
  EXPECT_FALSE(item.error().Is(kErrNoTrayWatcher));
}

// The session's bus goes away under an item waiting for a watcher: the process runs on, the item
// is told why, and its setters go on failing quietly.
TEST(StatusNotifierTest, ABusThatGoesAwayIsReportedAndEndsNothing) {
  TestSessionBus bus;
  StatusNotifierOptions o;
  o.address = bus.address();
  o.id = "duvi-rererid";
  o.icon = TwoPixels();
  o.wait_for_watcher = true;
  base::Chan<std::string> lost(1);
  StatusNotifierCallbacks cb;
  cb.bus_lost = [&](const std::string& reason) {
    std::string v = reason;
    (void)lost.TrySend(v);
  };
  auto item = StatusNotifierItem::Create(o, cb);
  ASSERT_TRUE(item) << item.error().message();
  bus.Stop();
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30'000);
  auto why = lost.Receive(ctx);
  ASSERT_TRUE(why);
  EXPECT_FALSE(why->empty());
  EXPECT_FALSE((*item)->Registered());
  (*item)->SetToolTip("after the bus");
  (*item)->SetIcon(TwoPixels());
  (*item)->SetMenu({{"Quit"}});
}

// A panel that starts after the item, or starts again, is given the item: an item that waits
// for a watcher appears once one does, and every later watcher receives it too.
TEST(StatusNotifierTest, AWatcherThatAppearsLaterIsGivenTheItem) {
  for (bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "no watcher at first" : "a watcher from the start");
    TestSessionBus bus;
    std::optional<TestStatusNotifierWatcher> first;
    if (!waits) first.emplace(bus.address());
    StatusNotifierOptions o;
    o.address = bus.address();
    o.id = "duvi-rererid";
    o.wait_for_watcher = waits;
    auto item = StatusNotifierItem::Create(o, {});
    ASSERT_TRUE(item) << item.error().message();
    if (waits) {
      EXPECT_FALSE((*item)->Registered());
    } else {
      EXPECT_EQ(first->WaitItems(1), std::vector<std::string>{(*item)->BusName()});
      first.reset();  // the panel goes away
    }
    TestStatusNotifierWatcher later(bus.address());
    EXPECT_EQ(later.WaitItems(1), std::vector<std::string>{(*item)->BusName()});
    TestTrayPanel panel(bus.address(), (*item)->BusName());
    EXPECT_EQ(panel.Item("Id").get<std::string>(), "duvi-rererid");
  }
}

}  // namespace
}  // namespace zuvi::platform
