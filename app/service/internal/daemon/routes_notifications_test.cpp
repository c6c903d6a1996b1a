// Turning desktop notifications on answers what the profile's configuration allows.
#include <gtest/gtest.h>

#include "app/service/internal/daemon/service_test_util.h"

namespace zuvi::daemon {
namespace {

using NotificationRoutesTest = testing::ServiceTest;

TEST_F(NotificationRoutesTest, EnablingAnswersWhetherTheConfigurationAllowsThem) {
  auto on = client_.EnableDesktopNotifications(ctx_);
  ASSERT_TRUE(on.ok()) << on.error().message();
  EXPECT_TRUE(*on);  // on unless the file says otherwise

  auto cfg = client_.Config(ctx_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  auto saved =
      client_.SaveConfig(ctx_, cfg->revision, "[desktop.notifications]\nenabled = false\n");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  auto off = client_.EnableDesktopNotifications(ctx_);
  ASSERT_TRUE(off.ok()) << off.error().message();
  EXPECT_FALSE(*off);

  EXPECT_TRUE(client_.DisableDesktopNotifications(ctx_));
}

}  // namespace
}  // namespace zuvi::daemon
