#include "platform/launcher_badge.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dbus_test_util.h"

namespace zuvi::platform {
namespace {

struct Update {
  std::string path, app;
  int64_t count = -1;
  bool visible = false;
  bool operator==(const Update&) const = default;
};

// Records every launcher-entry update on the bus.
class Dock {
 public:
  explicit Dock(const std::string& address) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    slot_ = conn_->addMatch(
        "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'",
        [this](sdbus::Message& m) {
          Update u;
          u.path = m.getPath();
          std::map<std::string, sdbus::Variant> props;
          m >> u.app >> props;
          u.count = props.at("count").get<int64_t>();
          u.visible = props.at("count-visible").get<bool>();
          std::lock_guard lock(mu_);
          seen_.push_back(u);
          cv_.notify_all();
        });
    conn_->enterEventLoopAsync();
  }
  ~Dock() { conn_->leaveEventLoop(); }
  std::vector<Update> Wait(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::unique_ptr<sdbus::IConnection> conn_;
  sdbus::Slot slot_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Update> seen_;
};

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
