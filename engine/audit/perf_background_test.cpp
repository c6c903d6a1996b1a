// Background sessions of the tracker: how they begin when the main window's process is gone, what
// they sum, and the rows they leave in the audit store.
#include "engine/audit/perf_background.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/audit/perf_test_util.h"

namespace zuvi::engine::audittrail {
namespace {

constexpr int kHelper = 200, kPanel = 201, kGui = 300;

class BackgroundTest : public testing::PerfTest {
 protected:
  void SetUp() override {
    PerfTest::SetUp();
    plugins_.clear();
    procs_.SetBusy(100, 0.1, 1000);
    procs_.SetBusy(kHelper, 0.2, 2000);
    procs_.SetBusy(kPanel, 0.3, 3000);
    procs_.SetBusy(kGui, 0.5, 5000);
  }
  // Starts the tracker with the resident roles and a main window, then closes the window and
  // lets its process end: the session begins at the next pass.
  void StartInBackground() {
    tracker_->Start("run.1", Gen());
    ASSERT_TRUE(tracker_->RegisterHostProcess("helper", kHelper));
    ASSERT_TRUE(tracker_->RegisterHostProcess("quick-panel", kPanel));
    ASSERT_TRUE(tracker_->RegisterHostProcess("gui", kGui));
    clock_.Advance(kPerfIntervalMs);
    ASSERT_TRUE(tracker_->UnregisterHostProcess("gui", kGui));
    clock_.Advance(kPerfIntervalMs);  // the window's process lingers: no session yet
    EXPECT_FALSE(tracker_->Timestamps().back().gui_absent);
    procs_.Kill(kGui);
    clock_.Advance(kPerfIntervalMs);  // confirmed gone: the session begins
  }
};

TEST_F(BackgroundTest, ASessionRunsFromTheWindowsExitToTheNextWindow) {
  StartInBackground();
  clock_.Advance(3 * kPerfIntervalMs);
  const PerfStamp last = tracker_->Timestamps().back();
  EXPECT_TRUE(last.gui_absent);
  EXPECT_EQ(last.background_session_id.rfind("run.1-", 0), 0u) << last.background_session_id;

  auto w = tracker_->BackgroundWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, "active");
  EXPECT_EQ(w->sample_count, 3);
  EXPECT_DOUBLE_EQ(w->total_avg_cpu_percent, 60);  // 10 + 20 + 30 per pass
  EXPECT_DOUBLE_EQ(w->total_peak_cpu_percent, 60);
  EXPECT_EQ(w->total_avg_memory_bytes, 6000u);
  EXPECT_TRUE(w->memory_supported);
  ASSERT_EQ(w->processes.size(), 3u);
  EXPECT_EQ(w->processes[0].id, "system.helper");
  EXPECT_EQ(w->processes[1].id, "system.quick_panel");
  EXPECT_EQ(w->processes[1].name, "quick_panel");
  EXPECT_EQ(w->processes[2].id, "system.vazez");
  EXPECT_DOUBLE_EQ(w->processes[2].avg_cpu_percent, 10);
  EXPECT_EQ(w->processes[2].peak_memory_bytes, 1000u);
  EXPECT_TRUE(w->on_demand.empty());

  // A main window again: the session is completed and its closing row stored.
  procs_.SetBusy(kGui + 1, 0.5, 5000);
  clock_.Advance(1000);
  ASSERT_TRUE(tracker_->RegisterHostProcess("gui", kGui + 1));
  const auto rows = Sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Status, "completed");
  EXPECT_EQ(rows[0].SessionID, last.background_session_id);
  EXPECT_EQ(rows[0].DurationMs, 3 * kPerfIntervalMs + 1000);
  EXPECT_EQ(rows[0].EndedAtMs - rows[0].StartedAtMs, 3 * kPerfIntervalMs + 1000);
  w = tracker_->BackgroundWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, "completed");
  EXPECT_EQ(w->duration_ms, 3 * kPerfIntervalMs + 1000);
  clock_.Advance(kPerfIntervalMs);
  EXPECT_FALSE(tracker_->Timestamps().back().gui_absent);
  EXPECT_EQ(tracker_->BackgroundWindow()->sample_count, 3);  // nothing more was added
}

TEST_F(BackgroundTest, AProcessWithoutMemoryKeepsTheMemoryTotalsOut) {
  procs_.SetBusy(kPanel, 0.3, 0);  // running, but its memory cannot be read
  StartInBackground();
  clock_.Advance(2 * kPerfIntervalMs);
  auto w = tracker_->BackgroundWindow();
  ASSERT_TRUE(w);
  EXPECT_DOUBLE_EQ(w->total_avg_cpu_percent, 60);
  EXPECT_FALSE(w->memory_supported);
  EXPECT_EQ(w->total_peak_memory_bytes, 0u);
  // A process that is gone does not count; the totals cover what still runs.
  procs_.Kill(kPanel);
  clock_.Advance(kPerfIntervalMs);
  w = tracker_->BackgroundWindow();
  EXPECT_DOUBLE_EQ(w->total_peak_cpu_percent, 60);
  EXPECT_DOUBLE_EQ(w->total_avg_cpu_percent, 50);  // (60 + 60 + 30) / 3
  EXPECT_TRUE(w->memory_supported);
  EXPECT_EQ(w->total_avg_memory_bytes, 3000u);  // only the last pass had every value
}

TEST_F(BackgroundTest, OnDemandProcessesCountTheirStarts) {
  StartInBackground();
  for (int pid : {400, 401, 402}) {
    procs_.SetBusy(pid, 0.05, 700);
    ASSERT_TRUE(tracker_->RegisterHostProcess("cue", pid));
    clock_.Advance(kPerfIntervalMs);
  }
  clock_.Advance(4 * kPerfIntervalMs);  // many samples of one process: still one start
  auto w = tracker_->BackgroundWindow();
  ASSERT_TRUE(w);
  ASSERT_EQ(w->on_demand.size(), 1u);
  EXPECT_EQ(w->on_demand[0].id, "system.cue");
  EXPECT_EQ(w->on_demand[0].activations, 3);
  EXPECT_DOUBLE_EQ(w->on_demand[0].peak_cpu_percent, 5);
  EXPECT_EQ(w->on_demand[0].peak_memory_bytes, 700u);
  // The stop closes it as interrupted.
  tracker_->Stop();
  const auto rows = Sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Status, "interrupted");
}

TEST_F(BackgroundTest, ASessionWithoutValuesLeavesNoTrace) {
  StartInBackground();
  clock_.Advance(kPerfIntervalMs);
  procs_.SetBusy(kGui + 1, 0.5, 5000);
  ASSERT_TRUE(tracker_->RegisterHostProcess("gui", kGui + 1));
  const auto first = tracker_->BackgroundWindow();
  ASSERT_TRUE(first);
  // The next session sees no process it could read.
  for (int pid : {100, kHelper, kPanel}) {
    std::lock_guard lock(procs_.mu);
    procs_.procs[pid].cpu_status = procmetrics::kUnsupported;
    procs_.procs[pid].memory_status = procmetrics::kUnsupported;
  }
  ASSERT_TRUE(tracker_->UnregisterHostProcess("gui", kGui + 1));
  procs_.Kill(kGui + 1);
  clock_.Advance(4 * kPerfIntervalMs);
  EXPECT_TRUE(tracker_->Timestamps().back().gui_absent);
  procs_.SetBusy(kGui + 2, 0.5, 5000);
  ASSERT_TRUE(tracker_->RegisterHostProcess("gui", kGui + 2));
  EXPECT_EQ(Sessions().size(), 1u);  // only the first session's row
  const auto w = tracker_->BackgroundWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->started_at_ms, first->started_at_ms);
}

TEST_F(BackgroundTest, ALongSessionLeavesAnHourlyMarker) {
  StartInBackground();
  const int64_t began = tracker_->Timestamps().back().wall_ms;
  // 2 h 30 min, handed to the store in steps so that its queue never overflows.
  std::set<int64_t> markers;
  for (int step = 0; step < 18; ++step) {
    clock_.Advance(500'000);
    for (const auto& s : Sessions()) markers.insert(s.RecordedAtMs);
  }
  clock_.Advance(1000);
  procs_.SetBusy(kGui + 1, 0.5, 5000);
  ASSERT_TRUE(tracker_->RegisterHostProcess("gui", kGui + 1));
  const int64_t first = began + kPerfIntervalMs;  // the first counted pass
  EXPECT_EQ(markers, (std::set<int64_t>{first, first + 3'600'000, first + 7'200'000}));
  const auto rows = Sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Status, "completed");
  EXPECT_EQ(rows[0].DurationMs, 9'000'000 + 1000);
}

TEST_F(BackgroundTest, WithoutTheBootClockTheMonotonicClockTimesTheSession) {
  boot_ok_ = false;
  StartInBackground();
  clock_.Advance(2 * kPerfIntervalMs);
  const auto w = tracker_->BackgroundWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->duration_ms, 2 * kPerfIntervalMs);
  EXPECT_EQ(w->ended_at_ms - w->started_at_ms, 2 * kPerfIntervalMs);
}

TEST_F(BackgroundTest, AClosingRowNeverEndsBeforeItsStart) {
  StartInBackground();
  clock_.Advance(kPerfIntervalMs);
  clock_.Set(clock_.Now() - 3'600'000);  // the wall clock is set back an hour
  procs_.SetBusy(kGui + 1, 0.5, 5000);
  ASSERT_TRUE(tracker_->RegisterHostProcess("gui", kGui + 1));
  const auto rows = Sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].EndedAtMs, rows[0].StartedAtMs);
  EXPECT_EQ(rows[0].DurationMs, kPerfIntervalMs);  // measured on the run's own clocks
}

TEST_F(BackgroundTest, AnAuditClearStartsANewSession) {
  StartInBackground();
  clock_.Advance(kPerfIntervalMs);
  const std::string before = tracker_->Timestamps().back().background_session_id;
  ASSERT_TRUE(T().Clear(ctx_));
  tracker_->ResetAfterAuditClear(Gen());
  EXPECT_FALSE(tracker_->BackgroundWindow());  // nothing counted yet in the new generation
  clock_.Advance(kPerfIntervalMs);
  const PerfStamp now = tracker_->Timestamps().back();
  EXPECT_TRUE(now.gui_absent);
  EXPECT_NE(now.background_session_id, before);
  EXPECT_EQ(now.generation, static_cast<int64_t>(Gen()));
  tracker_->Stop();
  const auto rows = Sessions();
  ASSERT_EQ(rows.size(), 1u);  // the old session queued no closing row
  EXPECT_EQ(rows[0].SessionID, now.background_session_id);
}

}  // namespace
}  // namespace zuvi::engine::audittrail
