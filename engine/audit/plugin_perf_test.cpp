// The performance tracker with a manual clock and a fake process probe.
#include "engine/audit/plugin_perf.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/audit/perf_test_util.h"

namespace zuvi::engine::audittrail {
namespace {

using testing::PerfTest;

TEST(HostRoleTest, Names) {
  const std::pair<std::string, std::string> cases[] = {
      {"cue", "system.cue"},
      {" gui ", "system.gui"},
      {"tray", "system.helper"},
      {"helper", "system.helper"},
      {"stack", "system.stack"},
      {"service", "system.vazez"},
      {"quick-panel", "system.quick_panel"},
      {"quick_panel", "system.quick_panel"},
      {"Quick-Panel", ""},
      {"browser", ""},
  };
  for (const auto& [role, id] : cases) EXPECT_EQ(HostRoleID(role), id) << role;
}

TEST(Round2Test, HalvesAwayFromZeroAndNothingBelowZero) {
  const std::pair<double, double> cases[] = {
      {0.125, 0.13}, {1.005, 1.0},      {2.344, 2.34}, {99.995, 100.0}, {0, 0},
      {-0.5, 0},     {std::nan(""), 0}, {INFINITY, 0}, {-INFINITY, 0},
  };
  for (const auto& [in, want] : cases) EXPECT_DOUBLE_EQ(Round2(in), want) << in;
}

TEST_F(PerfTest, APassAfterTheMachineSleptHasNoCPUValues) {
  // Passes driven by hand (no sampling task): 5 s apart, then 20 s, as after a suspend.
  procs_.SetBusy(100, 0.5, 4096);
  tracker_->SamplePass(true);
  clock_.Advance(kPerfIntervalMs);
  tracker_->SamplePass(true);
  clock_.Advance(4 * kPerfIntervalMs);
  tracker_->SamplePass(true);
  const auto own = tracker_->Points(kEngineHostID);
  ASSERT_EQ(own.size(), 3u);
  EXPECT_TRUE(own[1].cpu_valid);
  EXPECT_DOUBLE_EQ(own[1].cpu_percent, 50);
  EXPECT_FALSE(own[2].cpu_valid);
  EXPECT_TRUE(own[2].memory_supported);  // memory is a level, not a rate: still shown
  EXPECT_FALSE(tracker_->Points("p.lua")[2].cpu_valid);
}

TEST_F(PerfTest, StopAddsStopPointsOnlyToRunningRecords) {
  tracker_->Start("run.1", Gen());
  tracker_->Stop();
  const size_t lua = tracker_->Points("p.lua").size();
  const size_t proc = tracker_->Points("p.proc").size();
  EXPECT_EQ(tracker_->Points("p.lua").back().stamp.kind, "stop");
  EXPECT_NE(tracker_->Points("p.proc").back().stamp.kind, "stop");  // it was not running
  tracker_->Stop();                                                 // once only
  EXPECT_EQ(tracker_->Points("p.lua").size(), lua);
  EXPECT_EQ(tracker_->Points("p.proc").size(), proc);
}

TEST_F(PerfTest, PeriodicPassesMeasureProcessesAndCalls) {
  tracker_->Start("run.1", Gen());
  // 2.5 s inside the Lua plugin's calls and 1 s of engine CPU over the next 5 s.
  tracker_->RecordExec("p.lua", 2'500'000'000);
  tracker_->RecordExec("p.lua", 0);
  procs_.Set(100, 2.0, 8192);
  clock_.Advance(kPerfIntervalMs);
  const auto lua = tracker_->Points("p.lua");
  ASSERT_EQ(lua.size(), 2u);
  EXPECT_FALSE(lua[0].cpu_valid);  // the first reading only sets the baseline
  EXPECT_TRUE(lua[1].cpu_valid);
  EXPECT_DOUBLE_EQ(lua[1].cpu_percent, 50);
  EXPECT_EQ(lua[1].calls, 2u);
  EXPECT_FALSE(lua[1].memory_supported);
  const auto own = tracker_->Points(std::string(kEngineHostID));
  ASSERT_EQ(own.size(), 2u);
  EXPECT_DOUBLE_EQ(own[1].cpu_percent, 20);
  EXPECT_EQ(own[1].memory_bytes, 8192u);
  // A process plugin whose process is not running: PID 0, no values.
  const auto proc = tracker_->Points("p.proc");
  ASSERT_EQ(proc.size(), 2u);
  EXPECT_EQ(proc[1].pid, 0);
  EXPECT_FALSE(proc[1].running);
  EXPECT_FALSE(proc[1].cpu_valid);
  const auto stamps = tracker_->Timestamps();
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_EQ(stamps[1].kind, "tick");
  EXPECT_EQ(stamps[1].seq, 2u);
  EXPECT_EQ(stamps[1].go_elapsed_ns, kPerfIntervalMs * 1'000'000);

  // Handed to the store: one sample per stamp.
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].RunID, "run.1");
  EXPECT_EQ(rows[1].Kind, "tick");
  const audit::PerfEntry* e = Entry(rows[1], "p.lua");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Runtime, "lua");
  EXPECT_TRUE(e->Sampled);
  EXPECT_DOUBLE_EQ(e->CPUPercent, 50);
  const audit::PerfEntry* o = Entry(rows[1], kEngineHostID);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->MemoryBasis, "private_working_set");
  tracker_->Stop();
  const auto after = Stored();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].Kind, "stop");
}

TEST_F(PerfTest, TheSeriesAreBoundedAndSequencesKeepCounting) {
  tracker_->Start("run.1", Gen());
  for (int i = 0; i < 1030; ++i) tracker_->SamplePass(false);
  const auto stamps = tracker_->Timestamps();
  ASSERT_EQ(stamps.size(), kPerfSeriesCap);
  EXPECT_EQ(stamps.back().seq, 1031u);
  EXPECT_EQ(stamps.front().seq, 1031u - kPerfSeriesCap + 1);
  EXPECT_EQ(tracker_->Points("p.lua").size(), kPerfSeriesCap);
}

TEST_F(PerfTest, HostRegistration) {
  tracker_->Start("run.1", Gen());
  EXPECT_FALSE(tracker_->RegisterHostProcess("service", 7));
  EXPECT_FALSE(tracker_->RegisterHostProcess("Quick-Panel", 7));
  procs_.Set(200, 0.5, 100);
  ASSERT_TRUE(tracker_->RegisterHostProcess("tray", 200));
  ASSERT_TRUE(tracker_->RegisterHostProcess("helper", 200));  // nothing changes
  auto helper = tracker_->Points("system.helper");
  ASSERT_EQ(helper.size(), 1u);
  EXPECT_EQ(helper[0].stamp.kind, "start");
  EXPECT_TRUE(helper[0].memory_supported);
  EXPECT_FALSE(helper[0].cpu_valid);  // the baseline
  // A new process: the old one gets a stop point first.
  procs_.Set(201, 0.1, 100);
  ASSERT_TRUE(tracker_->RegisterHostProcess("helper", 201));
  helper = tracker_->Points("system.helper");
  ASSERT_EQ(helper.size(), 3u);
  EXPECT_EQ(helper[1].stamp.kind, "stop");
  EXPECT_EQ(helper[2].pid, 201);
  // Unregistering another process leaves it.
  ASSERT_TRUE(tracker_->UnregisterHostProcess("helper", 999));
  EXPECT_FALSE(tracker_->UnregisterHostProcess("helper", -1));
  clock_.Advance(kPerfIntervalMs);
  EXPECT_EQ(tracker_->Points("system.helper").back().pid, 201);
  // A process that went away: the next pass stops it.
  procs_.Kill(201);
  clock_.Advance(kPerfIntervalMs);
  helper = tracker_->Points("system.helper");
  EXPECT_EQ(helper.back().stamp.kind, "stop");
  const size_t stopped = helper.size();
  clock_.Advance(kPerfIntervalMs);
  EXPECT_EQ(tracker_->Points("system.helper").size(), stopped);  // no longer sampled
  // A stop entry is handed over once, then the host is absent.
  const auto rows = Stored();
  int with_stop = 0;
  for (const auto& r : rows) {
    const audit::PerfEntry* e = Entry(r, "system.helper");
    if (e && !e->Running) ++with_stop;
    if (r.Seq > helper.back().stamp.seq) {
      EXPECT_EQ(Entry(r, "system.helper"), nullptr);
    }
  }
  EXPECT_EQ(with_stop, 2);  // the first process's stop and the second's
}

TEST_F(PerfTest, StartSamplesCarryTheOthersForward) {
  tracker_->Start("run.1", Gen());
  procs_.Set(300, 0.5, 100);
  ASSERT_TRUE(tracker_->RegisterHostProcess("gui", 300));
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Kind, "start");
  const audit::PerfEntry* gui = Entry(rows[1], "system.gui");
  ASSERT_NE(gui, nullptr);
  EXPECT_TRUE(gui->Sampled);
  const audit::PerfEntry* lua = Entry(rows[1], "p.lua");
  ASSERT_NE(lua, nullptr);
  EXPECT_FALSE(lua->Sampled);
  EXPECT_EQ(Entry(rows[1], "p.proc"), nullptr);  // not running: only where it was sampled
}

TEST_F(PerfTest, AnAuditClearRestartsTheSeries) {
  tracker_->Start("run.1", Gen());
  clock_.Advance(kPerfIntervalMs);
  const uint64_t last = tracker_->Timestamps().back().seq;
  ASSERT_TRUE(T().Clear(ctx_));
  tracker_->ResetAfterAuditClear(Gen());
  EXPECT_TRUE(tracker_->Timestamps().empty());
  EXPECT_TRUE(tracker_->Points("p.lua").empty());
  clock_.Advance(kPerfIntervalMs);
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(rows[0].Seq, last);
}

TEST_F(PerfTest, WithoutAStoreNothingIsKept) {
  tracker_->AttachStore(nullptr);
  tracker_->Start("run.1", Gen());
  clock_.Advance(kPerfIntervalMs);
  tracker_->Stop();
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(tracker_->Timestamps().back().kind, "stop");
}

}  // namespace
}  // namespace zuvi::engine::audittrail
