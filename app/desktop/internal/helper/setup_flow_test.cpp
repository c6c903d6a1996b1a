// The helper over the profile's real setup state: the service stays stopped while setup is
// required, the wizard's start modes finish it, and a pause records the desktop's migration.
#include <gtest/gtest.h>

#include <string>

#include "app/desktop/internal/helper/fakes_test_util.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/tray_role.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "engine/climigration/state.h"
#include "internal/observability/test_util.h"

namespace zuvi::helper {
namespace {

using testing::Within;
using testing::World;

struct Profile {
  observability::testing::TempDir dir;
  World w{false, 2'000, nullptr, dir.path(), "", FlowSetupOps()};

  base::Result<desktopprocess::Reply> Send(const std::string& command,
                                           const std::string& payload = "null") {
    return DispatchHelperCommand(*w.rt, Within(5'000), command, payload);
  }
  climigration::State Migration() const { return climigration::Read(dir.path()).value(); }
};

TEST(FlowSetupOpsTest, AFreshProfileKeepsTheServiceStoppedUntilSetupFinishes) {
  struct Case {
    std::string mode;
  } cases[] = {{"finish-setup"}, {"skip-migration"}};
  for (const Case& c : cases) {
    Profile p;
    p.w.rt->MarkNativeReady();
    EXPECT_TRUE(p.w.rt->Status().setup_required) << c.mode;
    EXPECT_TRUE(p.w.rt->Paused()) << c.mode;
    EXPECT_TRUE(p.w.rt->StartMeasured(Within(5'000), "").error().Is(kErrSetupRequired)) << c.mode;
    EXPECT_FALSE(p.Send("start-runtime", "null")) << c.mode;
    EXPECT_EQ(p.w.service->acquires, 0) << c.mode;
    EXPECT_FALSE(setupflow::CheckAdmission(p.dir.path())) << c.mode;

    ASSERT_TRUE(p.Send("start-runtime", "\"" + c.mode + "\"")) << c.mode;
    EXPECT_EQ(p.w.service->acquires, 1) << c.mode;
    EXPECT_FALSE(p.w.rt->Status().setup_required) << c.mode;
    climigration::State m = p.Migration();
    EXPECT_EQ(m.status, "complete") << c.mode;
    EXPECT_EQ(m.outcome, "fresh") << c.mode;
  }
}

TEST(FlowSetupOpsTest, PauseRuntimeRecordsTheMigrationBegunFromTheDesktop) {
  Profile p;
  p.w.rt->MarkNativeReady();
  ASSERT_TRUE(p.Send("start-runtime", "\"finish-setup\""));
  ASSERT_TRUE(p.Send("pause-runtime"));
  EXPECT_TRUE(p.w.rt->Paused());
  EXPECT_EQ(p.w.service->stops, 1);
  climigration::State m = p.Migration();
  EXPECT_EQ(m.status, "pending");
  EXPECT_TRUE(m.resume_desktop);
  EXPECT_TRUE(m.initialized);
  std::unique_ptr<setupflow::Flow> flow = setupflow::Flow::Open(p.dir.path()).value();
  EXPECT_TRUE(flow->MigrationPending());
}

TEST(FlowSetupOpsTest, KindFollowsTheSetupState) {
  Profile p;
  SetupOps ops = FlowSetupOps();
  EXPECT_EQ(ops.kind(p.dir.path()).value(), "setup");
  std::unique_ptr<setupflow::Flow> flow = setupflow::Flow::Open(p.dir.path()).value();
  ASSERT_TRUE(flow->Complete(Within(5'000), true));
  EXPECT_EQ(ops.kind(p.dir.path()).value(), "normal");
  EXPECT_FALSE(ops.required(p.dir.path()).value());
  EXPECT_TRUE(ops.admission(p.dir.path()));
}

}  // namespace
}  // namespace zuvi::helper
