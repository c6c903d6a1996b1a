#include "platform/launcher_badge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dbus_test_util.h"

namespace zuvi::platform {
namespace {

using Dock = testing::TestLauncherDock;
using Update = Dock::Update;

TEST(LauncherBadgeTest, TheCountReachesTheDockAndZeroHidesIt) {
  testing::TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  Dock dock(bus.address());
  std::unique_ptr<LauncherBadge> badge = LauncherBadge::Open("duvi-rererid", bus.address());
  for (int64_t n : {3, 0, -2}) EXPECT_TRUE(badge->SetCount(n));
  const std::string path = "/com/canonical/unity/launcherentry/duvi_rererid";
  const std::string app = "application://duvi-rererid.desktop";
  EXPECT_EQ(dock.Wait(3), (std::vector<Update>{
                              {path, app, 3, true}, {path, app, 0, false}, {path, app, 0, false}}));
}

TEST(LauncherBadgeTest, WithoutABusNothingFails) {
  std::unique_ptr<LauncherBadge> badge =
      LauncherBadge::Open("duvi-rererid", "unix:path=/nonexistent/bus");
  EXPECT_FALSE(badge->SetCount(1));
}

}  // namespace
}  // namespace zuvi::platform
