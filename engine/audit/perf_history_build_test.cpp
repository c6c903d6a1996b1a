// The plugin performance report built from the samples stored in the audit trail: the chart
// axis (raw points or buckets), gaps, call counts across the range and the live host processes.
#include "engine/audit/perf_history_build.h"

#include <gtest/gtest.h>

#include <tuple>

#include "engine/audit/perf_history.h"
#include "engine/audit/perf_test_util.h"

namespace zuvi::engine::audittrail {
namespace {

constexpr int64_t kHourMs = 3'600'000;

class HistoryReportTest : public testing::PerfTest {
 protected:
  AuditPluginPerfResult Report(AuditPluginPerfQuery q) {
    auto r = GetAuditPluginPerf(ctx_, *tracker_, q);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : AuditPluginPerfResult{};
  }
  static const AuditPluginPerfSeries* Series(const AuditPluginPerfResult& r, std::string_view id) {
    for (const auto& s : r.plugins) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }
  // count samples of an earlier run, every step_ms from first_ms, each with one process plugin.
  std::vector<audit::PerfSample> OldRun(int count, int64_t first_ms, int64_t step_ms) {
    std::vector<audit::PerfSample> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(Sample("run.old", static_cast<uint64_t>(i + 1), first_ms + i * step_ms,
                           {Reading("p.old", "proc", 10, 1000)}));
    }
    return out;
  }
};

TEST_F(HistoryReportTest, AShortWindowHasOnePointPerSample) {
  plugins_ = {{"p.lua", -1, true}};
  tracker_->Start("run.1", Gen());
  clock_.Advance(10 * kPerfIntervalMs);
  const AuditPluginPerfResult r = Report({"15m", "", 0, 0});
  std::vector<int64_t> want;
  for (const PerfStamp& s : tracker_->Timestamps()) want.push_back(s.wall_ms);
  EXPECT_EQ(r.timestamps_ms, want);
  EXPECT_EQ(r.chart_resolution_ms, 0);
  EXPECT_EQ(r.chart_gaps, std::vector<bool>(want.size(), false));
  ASSERT_TRUE(r.availability);
  EXPECT_EQ(r.availability->Status, "healthy");
  const AuditPluginPerfSeries* own = Series(r, kEngineHostID);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->running);
  EXPECT_EQ(own->pid, 100);
  EXPECT_EQ(own->current_memory_bytes, 4096u);
  EXPECT_EQ(own->memory_series, std::vector<uint64_t>(want.size(), 4096));
  const auto text = base::json::Marshal(r);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"availability\":{\"status\":\"healthy\""), std::string::npos) << *text;
}

TEST_F(HistoryReportTest, ALongWindowIsCutInto1024Buckets) {
  const int64_t now = clock_.Now();
  Put(OldRun(1100, now - 23 * kHourMs, kPerfIntervalMs));
  tracker_->Start("run.1", Gen());
  const AuditPluginPerfResult r = Report({"24h", "", 0, 0});
  EXPECT_EQ(r.chart_resolution_ms, 24 * kHourMs / 1024 + 1);
  ASSERT_EQ(r.timestamps_ms.size(), 1024u);
  EXPECT_EQ(r.timestamps_ms[0], now - 24 * kHourMs);
  EXPECT_EQ(r.timestamps_ms[1] - r.timestamps_ms[0], r.chart_resolution_ms);
  EXPECT_TRUE(r.chart_gaps[0]);  // nothing was sampled an hour before the old run
  const AuditPluginPerfSeries* old = Series(r, "p.old");
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(old->running);  // not of the current run
  const size_t first = static_cast<size_t>(kHourMs / r.chart_resolution_ms) + 1;
  EXPECT_FALSE(r.chart_gaps[first]);
  EXPECT_DOUBLE_EQ(old->cpu_series[first], 10);
  EXPECT_EQ(old->memory_series[first], 1000u);
  EXPECT_DOUBLE_EQ(old->avg_cpu_percent, 10);
  EXPECT_DOUBLE_EQ(r.peak_cpu_percent, 10);
}

TEST_F(HistoryReportTest, AnHourWithMoreThan1024SamplesKeepsTheLatest) {
  const int64_t now = clock_.Now();
  const int64_t first = now - 3400 * 1000;
  Put(OldRun(1100, first, 3000));
  tracker_->Start("run.1", Gen());
  const AuditPluginPerfResult r = Report({"1h", "", 0, 0});
  EXPECT_EQ(r.chart_resolution_ms, 0);
  ASSERT_EQ(r.timestamps_ms.size(), 1024u);
  // 1100 old samples, a gap where the run changed and the current run's first: 78 dropped.
  EXPECT_EQ(r.timestamps_ms.front(), first + 78 * 3000);
  EXPECT_EQ(r.timestamps_ms.back(), now);
  EXPECT_TRUE(r.chart_gaps[r.chart_gaps.size() - 2]);
}

TEST_F(HistoryReportTest, LateSamplesAndMissingSequencesAreGaps) {
  const int64_t t = clock_.Now() - kHourMs;
  Put({Sample("run.old", 1, t, {Reading("p.old", "proc", 10, 1000)}),
       Sample("run.old", 2, t + 5000, {Reading("p.old", "proc", 20, 1000)}),
       Sample("run.old", 3, t + 17'000, {Reading("p.old", "proc", 30, 0)}),
       Sample("run.old", 5, t + 22'000, {Reading("p.old", "proc", 40, 1000)})});
  tracker_->Start("run.1", Gen());
  const AuditPluginPerfResult r = Report({"", "", t - 1000, t + 30'000});
  EXPECT_EQ(r.window, "custom");
  EXPECT_EQ(r.timestamps_ms,
            (std::vector<int64_t>{t, t + 5000, t + 5001, t + 17'000, t + 17'001, t + 22'000}));
  EXPECT_EQ(r.chart_gaps, (std::vector<bool>{false, false, true, false, true, false}));
  EXPECT_EQ(r.memory_chart_gaps, (std::vector<bool>{false, false, true, true, true, false}));
  // A range in the past: no current readings, no live host processes, no live session.
  ASSERT_EQ(r.plugins.size(), 1u);
  const AuditPluginPerfSeries& old = r.plugins[0];
  EXPECT_EQ(old.cpu_series, (std::vector<double>{10, 20, 0, 30, 0, 40}));
  EXPECT_FALSE(old.running);
  EXPECT_DOUBLE_EQ(old.current_cpu_percent, 0);
  EXPECT_DOUBLE_EQ(old.avg_cpu_percent, 25);
  EXPECT_DOUBLE_EQ(old.peak_cpu_percent, 40);
  EXPECT_DOUBLE_EQ(r.total_cpu_percent, 0);
  EXPECT_FALSE(r.background_window);
}

TEST_F(HistoryReportTest, CallsCountWhatTheRangeAdded) {
  plugins_ = {{"p.lua", -1, true}};
  tracker_->Start("run.1", Gen());
  const int64_t t0 = clock_.Now();
  for (int i = 0; i < 40; ++i) tracker_->RecordExec("p.lua", 1000);
  clock_.Advance(kPerfIntervalMs);  // the counter reads 40
  for (int i = 0; i < 15; ++i) tracker_->RecordExec("p.lua", 1000);
  clock_.Advance(kPerfIntervalMs);  // 55
  clock_.Advance(kPerfIntervalMs);
  // A range that ends in the past counts the increase inside it.
  AuditPluginPerfResult r = Report({"", "", t0 + 6000, t0 + 10'000});
  const AuditPluginPerfSeries* lua = Series(r, "p.lua");
  ASSERT_NE(lua, nullptr);
  EXPECT_EQ(lua->calls, 15u);
  // One that reaches now shows the current run's total.
  r = Report({"15m", "", 0, 0});
  lua = Series(r, "p.lua");
  ASSERT_NE(lua, nullptr);
  EXPECT_EQ(lua->calls, 55u);

  // An earlier run whose counter restarted: 50 before the range, then 55 and 3.
  const int64_t t = t0 - kHourMs;
  Put({Sample("run.old", 5, t - 5000, {Reading("p.old", "proc", 1, 1, 50)}),
       Sample("run.old", 6, t, {Reading("p.old", "proc", 1, 1, 55)}),
       Sample("run.old", 7, t + 5000, {Reading("p.old", "proc", 1, 1, 3)})});
  r = Report({"", "", t - 1000, t + 10'000});
  const AuditPluginPerfSeries* old = Series(r, "p.old");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->calls, 8u);
}

TEST_F(HistoryReportTest, MemoryUnderAnotherBasisCountsAsUnsupported) {
  const int64_t t = clock_.Now() - kHourMs;
  audit::PerfEntry legacy = Reading("p.old", "proc", 5, 7000);
  legacy.MemoryBasis = "pss";
  Put({Sample("run.old", 1, t, {legacy, Reading("p.new", "proc", 5, 9000)})});
  tracker_->Start("run.1", Gen());
  const AuditPluginPerfResult r = Report({"", "", t - 1000, t + 1000});
  const AuditPluginPerfSeries* old = Series(r, "p.old");
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(old->memory_supported);
  EXPECT_TRUE(old->memory_series.empty());
  const AuditPluginPerfSeries* fresh = Series(r, "p.new");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->peak_memory_bytes, 9000u);
  EXPECT_EQ(r.memory_chart_gaps, (std::vector<bool>{true}));
}

TEST_F(HistoryReportTest, LiveHostsWithoutSamplesInTheRangeStillGetARow) {
  // The tracker ran before the store was attached, so nothing of this run was stored.
  procs_.SetBusy(200, 0.2, 2000);
  tracker_->AttachStore(nullptr);
  tracker_->Start("run.1", Gen());
  ASSERT_TRUE(tracker_->RegisterHostProcess("helper", 200));
  tracker_->AttachStore(&T().store());
  const int64_t now = clock_.Now();
  Put(OldRun(3, now - 60'000, kPerfIntervalMs));
  const AuditPluginPerfResult r = Report({"15m", "", 0, 0});
  ASSERT_EQ(r.timestamps_ms.size(), 3u);
  const AuditPluginPerfSeries* helper = Series(r, "system.helper");
  ASSERT_NE(helper, nullptr);
  EXPECT_TRUE(helper->running);
  EXPECT_EQ(helper->pid, 200);
  EXPECT_EQ(helper->current_memory_bytes, 2000u);
  EXPECT_EQ(helper->memory_series, std::vector<uint64_t>(3, 2000));
  EXPECT_NE(Series(r, kEngineHostID), nullptr);
  EXPECT_EQ(r.total_memory_bytes, 2000u + 4096u);
  EXPECT_EQ(helper->memory_share_percent, 33);  // 2000 / 6096
}

// The report's background window over a past range is the newest stored session's window as the
// background history answers it, counting only the samples inside the range (the report itself
// reads a few seconds beyond both ends).
TEST_F(HistoryReportTest, APastRangeCarriesTheNewestStoredSessionsWindow) {
  const int64_t t = clock_.Now() - kHourMs;
  for (auto [id, start, end] :
       {std::tuple{"bg.1", t, t + 20'000}, std::tuple{"bg.2", t + 30'000, t + 50'000}}) {
    audit::PerfSession s;
    s.SessionID = id;
    s.RunID = "run.old";
    s.Status = "completed";
    s.StartedAtMs = start;
    s.EndedAtMs = end;
    s.DurationMs = end - start;
    ASSERT_TRUE(T().store().RecordPerfSession(std::move(s)));
  }
  auto tick = [](std::string session, uint64_t seq, int64_t at, double cpu) {
    return Sample("run.old", seq, at, {Reading("system.vazez", "core", cpu, 1000)}, "tick",
                  std::move(session));
  };
  Put({tick("bg.1", 1, t + 5000, 10), tick("bg.1", 2, t + 10'000, 20),
       Sample("run.old", 3, t + 20'000, {Reading("system.vazez", "core", 99, 1000)}),
       tick("bg.2", 4, t + 32'000, 30), tick("bg.2", 5, t + 37'000, 40),
       tick("bg.2", 6, t + 42'000, 90)});  // after the range's end
  tracker_->Start("run.1", Gen());
  const int64_t since = t + 1000, until = t + 40'000;
  const AuditPluginPerfResult r = Report({"", "", since, until});
  ASSERT_TRUE(r.background_window);
  EXPECT_EQ(r.background_window->started_at_ms, t + 30'000);
  EXPECT_EQ(r.background_window->ended_at_ms, until);
  EXPECT_EQ(r.background_window->sample_count, 2);
  EXPECT_DOUBLE_EQ(r.background_window->total_peak_cpu_percent, 40);
  auto history = GetAuditBackgroundPerf(ctx_, *tracker_, {since, until, 1});
  ASSERT_TRUE(history) << history.error().message();
  ASSERT_EQ(history->sessions.size(), 1u);
  auto got = base::json::Marshal(*r.background_window);
  auto want = base::json::Marshal(history->sessions[0]);
  ASSERT_TRUE(got && want);
  EXPECT_EQ(*got, *want);
}

}  // namespace
}  // namespace zuvi::engine::audittrail
