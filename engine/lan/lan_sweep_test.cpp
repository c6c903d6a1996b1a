#include "engine/lan/lan_direct.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/clock.h"
#include "engine/device_test_util.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/history/history_cleanup.h"

namespace zuvi::engine {
namespace {

using testing::CallLog;
using testing::FixtureEngine;
using testing::TempDir;

class LanSweepTest : public ::testing::Test {
 protected:
  Options Opts(bool hook, bool migration) {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    o.migration_mode = migration;
    if (hook) {
      o.lan_direct_destination = [dir =
                                      dir_.Sub("landing")]() -> base::Result<LanDirectDestination> {
        return LanDirectDestination{dir, std::nullopt, nullptr};
      };
    }
    o.neighbours.lan_resume = std::make_unique<testing::FakeLanResume>(&log_);
    auto devices = std::make_unique<testing::FakeDeviceDirectory>(&log_);
    devices_ = devices.get();
    o.neighbours.devices = std::move(devices);
    return o;
  }
  void Make(Options o) { ASSERT_TRUE(engine_.Open(ctx_, std::move(o))); }
  void TearDown() override { engine_.Close(ctx_); }
  std::string SweepLine() {
    return "Sweep " + (std::filesystem::path(dir_.Sub("profile")) / "lan-resume").string();
  }

  TempDir dir_;
  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background(clock_);
  CallLog log_;
  testing::FakeDeviceDirectory* devices_ = nullptr;
  FixtureEngine engine_;
};

TEST_F(LanSweepTest, CreationSweepsOnlyInFullModeWithTheDestinationHook) {
  struct Case {
    bool hook;
    bool migration;
    size_t sweeps;
  };
  for (const Case c : {Case{true, false, 1}, Case{false, false, 0}, Case{true, true, 0}}) {
    log_.Clear();
    Make(Opts(c.hook, c.migration));
    std::vector<std::string> lines = log_.lines();
    EXPECT_EQ(lines.size(), c.sweeps) << "hook " << c.hook << " migration " << c.migration;
    if (!lines.empty()) {
      EXPECT_EQ(lines[0], SweepLine());
    }
    ASSERT_TRUE(engine_->Close(ctx_));
    engine_.reset();
  }
}

TEST_F(LanSweepTest, EverySweepTickSweepsTheResumeStateThenRetriesCandidates) {
  Make(Opts(/*hook=*/true, /*migration=*/false));
  ASSERT_TRUE(engine_->Start(ctx_));
  clock_.Advance(kHistorySweepMs);
  log_.Wait("RetryCandidates");
  clock_.Advance(kHistorySweepMs);  // the tick re-armed itself
  log_.Wait("RetryCandidates", 2);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{SweepLine(), SweepLine(), "RetryCandidates",
                                                    SweepLine(), "RetryCandidates"}));
}

TEST_F(LanSweepTest, WithoutTheHookTicksStillRetryCandidates) {
  Make(Opts(/*hook=*/false, /*migration=*/false));
  ASSERT_TRUE(engine_->Start(ctx_));
  clock_.Advance(kHistorySweepMs);
  log_.Wait("RetryCandidates");
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"RetryCandidates"});
  EXPECT_EQ(devices_->retries(), 1);
}

}  // namespace
}  // namespace zuvi::engine
