// The session-bus notifier against a private bus and a notification server written for the tests.
#include "platform/desktop_notify.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/sync.h"
#include "platform/dbus_test_util.h"

namespace zuvi::platform {
namespace {

using testing::TestNotificationServer;
using testing::TestSessionBus;

TEST(DesktopNotifyTest, ShowsReplacesAndReportsAClickByItsOwnID) {
  TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  TestNotificationServer server(bus.address());
  std::unique_ptr<Notifier> n = SessionNotifier(bus.address());
  base::Chan<std::string> clicked(4);
  n->OnActivated([&](const std::string& id) {
    std::string v = id;
    (void)clicked.TrySend(v);
  });
  ASSERT_TRUE(n->Supported());
  ASSERT_TRUE(n->Show({"pending:id:7", "New device", "Laptop asks", "device-pairing", false}));
  ASSERT_TRUE(
      n->Show({"pending:id:7", "New device", "Laptop asks again", "device-pairing", false}));
  ASSERT_TRUE(n->Show({"test:X", "Test", "Works", "system-test", true}));
  auto shown = server.WaitShown(3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].app, "zuvi");
  EXPECT_EQ(shown[0].summary, "New device");
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "New device"}));
  EXPECT_EQ(shown[0].hints.at("category").get<std::string>(), "device-pairing");
  EXPECT_EQ(shown[1].replaces, shown[0].id);  // the same ID replaces the one on screen
  EXPECT_TRUE(shown[2].hints.at("suppress-sound").get<bool>());

  server.Invoke(shown[2].id, "other");  // not the default action: no click
  server.Invoke(shown[1].id, "default");
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
  auto got = clicked.Receive(ctx);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "pending:id:7");
}

TEST(DesktopNotifyTest, AServerWithoutActionsGetsNone) {
  TestSessionBus bus;
  TestNotificationServer server(bus.address(), /*actions=*/false);
  std::unique_ptr<Notifier> n = SessionNotifier(bus.address());
  ASSERT_TRUE(n->Supported());
  ASSERT_TRUE(n->Show({"a", "Title", "Body", "", false}));
  auto shown = server.WaitShown(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].actions.empty());
}

TEST(DesktopNotifyTest, NoServerOrNoBusIsNotSupported) {
  TestSessionBus bus;
  EXPECT_FALSE(SessionNotifier(bus.address())->Supported());
  std::unique_ptr<Notifier> none = SessionNotifier("unix:path=/nonexistent/bus");
  EXPECT_FALSE(none->Supported());
  EXPECT_FALSE(none->Show({"a", "t", "b", "", false}));
}

// The session's bus goes away under a notifier: the process runs on, the notifier is told why,
// and from then it is not supported and showing fails with an error.
TEST(DesktopNotifyTest, ABusThatGoesAwayLeavesTheNotifierUnsupported) {
  TestSessionBus bus;
  base::Chan<std::string> lost(1);
  std::unique_ptr<Notifier> n = SessionNotifier(bus.address(), [&](const std::string& reason) {
    std::string v = reason;
    (void)lost.TrySend(v);
  });
  bus.Stop();
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30'000);
  auto why = lost.Receive(ctx);
  ASSERT_TRUE(why);
  EXPECT_FALSE(why->empty());
  EXPECT_FALSE(n->Supported());
  EXPECT_FALSE(n->Show({"a", "t", "b", "", false}));
}

}  // namespace
}  // namespace zuvi::platform
