// The plugin performance report: the query rules and the build from the tracker's memory when no
// audit store is open.
#include "engine/audit/perf_report.h"

#include <gtest/gtest.h>

#include "engine/audit/perf_test_util.h"
#include "engine/core/error.h"

namespace zuvi::engine::audittrail {
namespace {

class ReportTest : public testing::PerfTest {
 protected:
  void SetUp() override {
    PerfTest::SetUp();
    tracker_->AttachStore(nullptr);
    procs_.SetBusy(100, 0.25, 4096);
  }
  AuditPluginPerfResult Report(AuditPluginPerfQuery q = {}) {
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
};

TEST(PerfQueryTest, WindowsAndRuntimes) {
  const std::pair<std::string, std::string> windows[] = {
      {"15m", "15m"}, {" 24h ", "24h"}, {"7d", "7d"},     {"90d", "90d"},
      {"2h", "1h"},   {"", "1h"},       {"custom", "1h"}, {"1H", "1h"},
  };
  for (const auto& [in, want] : windows) EXPECT_EQ(NormalizePerfWindow(in).first, want) << in;
  EXPECT_EQ(NormalizePerfWindow("24h").second, 24 * 3600 * 1000);
  const std::pair<std::string, std::string> runtimes[] = {
      {"lua", "lua"}, {" proc ", "proc"}, {"LUA", "all"}, {"", "all"}, {"python", "all"},
  };
  for (const auto& [in, want] : runtimes) EXPECT_EQ(NormalizePerfRuntime(in), want) << in;
}

TEST_F(ReportTest, BadRangesAndRangesWithoutHistoryAreRefused) {
  tracker_->Start("run.1", Gen());
  struct Case {
    int64_t since, until;
    std::string code, message;
  };
  const Case cases[] = {
      {0, 5, "invalid_argument", "invalid performance time range"},
      {5, 0, "invalid_argument", "invalid performance time range"},
      {-1, 5, "invalid_argument", "invalid performance time range"},
      {10, 5, "invalid_argument", "invalid performance time range"},
      {5, 5, "unavailable", "persistent performance history is disabled"},
  };
  for (const Case& c : cases) {
    auto r = GetAuditPluginPerf(ctx_, *tracker_, {"1h", "", c.since, c.until});
    ASSERT_FALSE(r) << c.since << " " << c.until;
    EXPECT_EQ(ErrorOf(r.error()).code, c.code);
    EXPECT_EQ(ErrorOf(r.error()).message, c.message);
  }
  tracker_->Stop();
  auto r = GetAuditPluginPerf(ctx_, *tracker_, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorOf(r.error()).code, "closed");
}

TEST_F(ReportTest, TheInMemoryReport) {
  plugins_ = {{"p.lua", -1, true}};
  tracker_->Start("run.1", Gen());
  clock_.Advance(kPerfIntervalMs);
  // A process plugin loaded now: nothing before its first point.
  procs_.SetBusy(500, 0.5, 10'000);
  {
    std::lock_guard lock(plugins_mu_);
    plugins_.push_back({"p.proc", 500, false});
  }
  for (int i = 0; i < 3; ++i) {
    tracker_->RecordExec("p.lua", 1'000'000'000);  // 1 s of every 5 s: 20 percent
    clock_.Advance(kPerfIntervalMs);
  }
  const AuditPluginPerfResult r = Report({"15m", "", 0, 0});
  EXPECT_EQ(r.window, "15m");
  EXPECT_EQ(r.sample_interval_ms, 5000);
  EXPECT_EQ(r.generated_ms, clock_.Now());
  ASSERT_EQ(r.timestamps_ms.size(), 5u);
  EXPECT_EQ(r.timestamps_ms.back(), clock_.Now());
  EXPECT_EQ(r.timestamps_ms.front(), clock_.Now() - 4 * kPerfIntervalMs);
  ASSERT_EQ(r.plugins.size(), 3u);
  // Ordered by current CPU: the process plugin (50), the engine (25), the Lua plugin (20).
  EXPECT_EQ(r.plugins[0].id, "p.proc");
  EXPECT_EQ(r.plugins[1].id, "system.vazez");
  EXPECT_EQ(r.plugins[1].name, "vazez");
  EXPECT_EQ(r.plugins[2].id, "p.lua");
  const AuditPluginPerfSeries& proc = r.plugins[0];
  EXPECT_EQ(proc.cpu_series, (std::vector<double>{0, 0, 0, 50, 50}));
  EXPECT_EQ(proc.pid, 500);
  EXPECT_TRUE(proc.memory_supported);
  EXPECT_EQ(proc.current_memory_bytes, 10'000u);
  EXPECT_EQ(proc.memory_series, (std::vector<uint64_t>{0, 0, 10'000, 10'000, 10'000}));
  const AuditPluginPerfSeries& lua = r.plugins[2];
  EXPECT_EQ(lua.calls, 3u);
  EXPECT_DOUBLE_EQ(lua.current_cpu_percent, 20);
  EXPECT_DOUBLE_EQ(lua.avg_cpu_percent, 15);  // 0, 20, 20, 20: no calls in the first interval
  EXPECT_FALSE(lua.memory_supported);
  EXPECT_TRUE(lua.memory_series.empty());
  EXPECT_DOUBLE_EQ(r.total_cpu_percent, 95);
  EXPECT_EQ(r.total_cpu_series, (std::vector<double>{0, 25, 45, 95, 95}));
  EXPECT_DOUBLE_EQ(r.peak_cpu_percent, 95);
  EXPECT_EQ(r.total_memory_bytes, 14'096u);
  EXPECT_EQ(proc.cpu_share_percent, 53);  // 50 / 95
  EXPECT_EQ(lua.cpu_share_percent, 21);
  EXPECT_EQ(proc.memory_share_percent, 71);
  EXPECT_EQ(r.memory_chart_gaps, std::vector<bool>(5, false));
  // Without a store: no availability, resolution or sampling gaps in the reply.
  auto text = base::json::Marshal(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("availability"), std::string::npos);
  EXPECT_EQ(text->find("chart_resolution_ms"), std::string::npos);
  EXPECT_EQ(text->find("\"chart_gaps\""), std::string::npos);
  EXPECT_EQ(text->find("background_window"), std::string::npos);

  // The process stops: it keeps its figures over the window but is no longer running.
  procs_.Kill(500);
  {
    std::lock_guard lock(plugins_mu_);
    plugins_.back().pid = 0;
  }
  clock_.Advance(kPerfIntervalMs);
  const AuditPluginPerfResult after = Report({"15m", "", 0, 0});
  const AuditPluginPerfSeries* gone = Series(after, "p.proc");
  ASSERT_NE(gone, nullptr);
  EXPECT_FALSE(gone->running);
  EXPECT_EQ(gone->pid, 0);
  EXPECT_DOUBLE_EQ(gone->current_cpu_percent, 0);
  EXPECT_DOUBLE_EQ(gone->peak_cpu_percent, 50);
  EXPECT_DOUBLE_EQ(gone->avg_cpu_percent, 50);
  // The runtime filter keeps only its runtime.
  const AuditPluginPerfResult only_lua = Report({"15m", "lua", 0, 0});
  ASSERT_EQ(only_lua.plugins.size(), 1u);
  EXPECT_EQ(only_lua.plugins[0].id, "p.lua");
}

TEST_F(ReportTest, EqualSeriesAreOrderedByIDAndAZeroTotalGivesNoShares) {
  procs_.SetBusy(100, 0, 0);  // idle, and its memory cannot be read
  plugins_ = {{"b.lua", -1, true}, {"a.lua", -1, true}};
  tracker_->Start("run.1", Gen());
  clock_.Advance(kPerfIntervalMs);
  const AuditPluginPerfResult r = Report();
  ASSERT_EQ(r.plugins.size(), 3u);
  EXPECT_EQ(r.plugins[0].id, "a.lua");
  EXPECT_EQ(r.plugins[1].id, "b.lua");
  EXPECT_EQ(r.plugins[2].id, "system.vazez");
  for (const auto& s : r.plugins) EXPECT_EQ(s.cpu_share_percent, 0) << s.id;
  // A running process without memory marks the chart's memory as incomplete.
  EXPECT_EQ(r.memory_chart_gaps, std::vector<bool>(r.timestamps_ms.size(), true));
}

TEST_F(ReportTest, AReportRunsAPassOnlyWhenTheLastIsStale) {
  tracker_->Start("run.1", Gen());
  clock_.Advance(kPerfIntervalMs);
  const size_t after_tick = tracker_->Timestamps().size();
  Report();  // right after a periodic pass: none
  EXPECT_EQ(tracker_->Timestamps().size(), after_tick);
  clock_.Advance(2000);
  Report();  // 2 s later: one
  EXPECT_EQ(tracker_->Timestamps().size(), after_tick + 1);
  EXPECT_EQ(tracker_->Timestamps().back().kind, "boundary");
  clock_.Advance(1000);
  Report();  // within 2 s of that one: none
  EXPECT_EQ(tracker_->Timestamps().size(), after_tick + 1);
}

TEST_F(ReportTest, TheBackgroundWindowIsTheRunningSession) {
  procs_.SetBusy(300, 0.5, 100);
  tracker_->Start("run.1", Gen());
  ASSERT_TRUE(tracker_->RegisterHostProcess("gui", 300));
  ASSERT_TRUE(tracker_->UnregisterHostProcess("gui", 300));
  procs_.Kill(300);
  clock_.Advance(3 * kPerfIntervalMs);
  const AuditPluginPerfResult r = Report();
  ASSERT_TRUE(r.background_window);
  EXPECT_EQ(r.background_window->status, "active");
  EXPECT_EQ(r.background_window->sample_count, 2);
  ASSERT_EQ(r.background_window->processes.size(), 1u);
  EXPECT_EQ(r.background_window->processes[0].id, "system.vazez");
  // The gui row of the chart shows it stopped.
  const AuditPluginPerfSeries* gui = Series(r, "system.gui");
  ASSERT_NE(gui, nullptr);
  EXPECT_FALSE(gui->running);
}

}  // namespace
}  // namespace zuvi::engine::audittrail
