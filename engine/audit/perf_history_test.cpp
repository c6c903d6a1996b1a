// The background performance history: stored samples and session markers replayed into session
// windows and a summary, and the tracker's own session when no store is open.
#include "engine/audit/perf_history.h"

#include <gtest/gtest.h>

#include "engine/audit/perf_test_util.h"
#include "engine/core/error.h"

namespace zuvi::engine::audittrail {
namespace {

class HistoryTest : public testing::PerfTest {
 protected:
  void Mark(std::string id, std::string status, int64_t start, int64_t end, int64_t duration) {
    audit::PerfSession s;
    s.SessionID = std::move(id);
    s.RunID = "run.old";
    s.Status = std::move(status);
    s.StartedAtMs = start;
    s.EndedAtMs = end;
    s.DurationMs = duration;
    s.RecordedAtMs = start;
    ASSERT_TRUE(T().store().RecordPerfSession(std::move(s)));
  }
  // A periodic background sample with the service at cpu percent and mem bytes.
  static audit::PerfSample Tick(std::string session, uint64_t seq, int64_t at, double cpu,
                                uint64_t mem) {
    return Sample(
        "run.old", seq, at,
        {Reading("system.vazez", "core", cpu, mem), Reading("system.helper", "core", 2 * cpu, mem)},
        "tick", std::move(session));
  }
  AuditBackgroundPerfResult History(AuditBackgroundPerfQuery q) {
    auto r = GetAuditBackgroundPerf(ctx_, *tracker_, q);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : AuditBackgroundPerfResult{};
  }
};

TEST_F(HistoryTest, BadQueriesAreRefused) {
  tracker_->Start("run.1", Gen());
  struct Case {
    AuditBackgroundPerfQuery q;
    bool store;
    std::string code, message;
  };
  const Case cases[] = {
      {{0, 0, 101}, true, "invalid_argument", "invalid background performance limit"},
      {{0, 0, -1}, true, "invalid_argument", "invalid background performance limit"},
      {{0, 5, 0}, true, "invalid_argument", "invalid performance time range"},
      {{9, 5, 0}, true, "invalid_argument", "invalid performance time range"},
      {{5, 9, 0}, false, "unavailable", "persistent performance history is disabled"},
  };
  for (const Case& c : cases) {
    tracker_->AttachStore(c.store ? &T().store() : nullptr);
    auto r = GetAuditBackgroundPerf(ctx_, *tracker_, c.q);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(ErrorOf(r.error()).code, c.code);
    EXPECT_EQ(ErrorOf(r.error()).message, c.message);
  }
}

TEST_F(HistoryTest, WithoutAStoreTheLiveSessionAnswers) {
  tracker_->AttachStore(nullptr);
  tracker_->Start("run.1", Gen());
  EXPECT_FALSE(History({}).summary);
  procs_.SetBusy(300, 0.5, 100);
  ASSERT_TRUE(tracker_->RegisterHostProcess("gui", 300));
  ASSERT_TRUE(tracker_->UnregisterHostProcess("gui", 300));
  procs_.Kill(300);
  clock_.Advance(3 * kPerfIntervalMs);
  const AuditBackgroundPerfResult r = History({});
  ASSERT_TRUE(r.summary);
  EXPECT_EQ(r.summary->status, "active");
  ASSERT_EQ(r.sessions.size(), 1u);
  EXPECT_EQ(r.sessions[0].sample_count, 2);
}

TEST_F(HistoryTest, StoredSessionsAreReplayed) {
  const int64_t t = clock_.Now() - 3'600'000;
  Mark("old-1", "completed", t, t + 20'000, 19'000);
  Mark("old-3", "active", t + 60'000, 0, 0);
  audit::PerfSample boundary = Tick("old-1", 4, t + 12'000, 50, 50);
  boundary.Kind = "boundary";  // resident processes count at periodic passes only
  boundary.Entries.push_back(Reading("system.cue", "core", 7, 70));
  boundary.Entries.push_back(Reading("system.stack", "core", 8, 80, 0, false));  // not sampled
  audit::PerfSample legacy = Tick("old-3", 20, t + 65'000, 10, 100);
  legacy.Entries[1].MemoryBasis = "";  // memory read under an older basis: not counted
  Put({Tick("old-1", 2, t + 5000, 10, 100), Tick("old-1", 3, t + 10'000, 20, 100), boundary,
       Tick("old-1", 5, t + 15'000, 30, 100),
       // A session whose marker never reached the store.
       Tick("old-2", 10, t + 30'000, 10, 100), Tick("old-2", 11, t + 35'000, 10, 100), legacy,
       // Not a background sample.
       Sample("run.old", 30, t + 70'000, {Reading("system.vazez", "core", 99, 1)})});
  tracker_->Start("run.1", Gen());
  const AuditBackgroundPerfResult r = History({});
  ASSERT_EQ(r.sessions.size(), 2u);
  // Newest first: the open session ends at the query's end.
  EXPECT_EQ(r.sessions[0].status, "active");
  EXPECT_EQ(r.sessions[0].started_at_ms, t + 60'000);
  EXPECT_EQ(r.sessions[0].ended_at_ms, clock_.Now());
  EXPECT_FALSE(r.sessions[0].memory_supported);
  const AuditBackgroundPerfWindow& done = r.sessions[1];
  EXPECT_EQ(done.status, "completed");
  EXPECT_EQ(done.started_at_ms, t);
  EXPECT_EQ(done.ended_at_ms, t + 20'000);
  EXPECT_EQ(done.duration_ms, 19'000);  // the marker's own duration
  EXPECT_EQ(done.sample_count, 3);
  EXPECT_DOUBLE_EQ(done.total_avg_cpu_percent, 60);  // (30 + 60 + 90) / 3
  EXPECT_DOUBLE_EQ(done.total_peak_cpu_percent, 90);
  EXPECT_EQ(done.total_avg_memory_bytes, 200u);
  ASSERT_EQ(done.processes.size(), 2u);
  EXPECT_EQ(done.processes[0].name, "system.helper");  // names are not stored: the ID
  EXPECT_EQ(done.processes[0].sample_count, 3);
  ASSERT_EQ(done.on_demand.size(), 1u);
  EXPECT_EQ(done.on_demand[0].id, "system.cue");
  EXPECT_EQ(done.on_demand[0].activations, 1);

  ASSERT_TRUE(r.summary);
  EXPECT_EQ(r.summary->status, "summary");
  EXPECT_EQ(r.summary->sample_count, 6);
  EXPECT_EQ(r.summary->started_at_ms, t + 5000);
  EXPECT_EQ(r.summary->ended_at_ms, t + 65'000);
  // 19 s of the first, 5 s of the unmarked one, the open one up to now.
  EXPECT_EQ(r.summary->duration_ms, 19'000 + 5000 + (clock_.Now() - (t + 60'000)));

  // A range cuts the windows.
  const AuditBackgroundPerfResult cut = History({t + 8000, t + 40'000, 1});
  ASSERT_EQ(cut.sessions.size(), 1u);
  EXPECT_EQ(cut.sessions[0].started_at_ms, t + 8000);
  EXPECT_EQ(cut.sessions[0].duration_ms, 12'000);
  EXPECT_EQ(cut.sessions[0].sample_count, 2);
}

TEST_F(HistoryTest, TheLimitCutsTheListButNotTheSummary) {
  const int64_t t = clock_.Now() - 3'600'000;
  std::vector<audit::PerfSample> samples;
  for (int i = 0; i < 150; ++i) {
    const std::string id = "old-" + std::to_string(i);
    const int64_t start = t + i * 10'000;
    Mark(id, "completed", start, start + 5000, 5000);
    samples.push_back(Tick(id, static_cast<uint64_t>(i + 1), start + 1000, 10, 100));
  }
  Put(std::move(samples));
  tracker_->Start("run.1", Gen());
  const AuditBackgroundPerfResult r = History({});
  ASSERT_EQ(r.sessions.size(), 100u);
  EXPECT_EQ(r.sessions[0].started_at_ms, t + 149 * 10'000);
  ASSERT_TRUE(r.summary);
  EXPECT_EQ(r.summary->duration_ms, 150 * 5000);
  EXPECT_EQ(r.summary->sample_count, 150);
}

}  // namespace
}  // namespace zuvi::engine::audittrail
