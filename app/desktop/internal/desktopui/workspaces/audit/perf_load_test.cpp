#include "app/desktop/internal/desktopui/workspaces/audit/perf_load.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_fake_service_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_query.h"
#include "app/desktop/internal/desktopui/workspaces/audit/tz_test_util.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::BackgroundCall;
using testing::FakePerfService;

class PerfLoadTest : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    m = std::make_shared<PerfModel>(service);
  }
  void Answers(uint64_t n) {
    uint64_t want = m->answers + n;
    ASSERT_TRUE(PumpUntil([&] { return m->answers >= want; }));
  }
  void Frame() { LoadAuditPerf(v(), m, false); }
  size_t Calls() const { return service->plugin_calls().size(); }

  std::shared_ptr<FakePerfService> service = std::make_shared<FakePerfService>();
  std::shared_ptr<PerfModel> m;
};

TEST_F(PerfLoadTest, OneRequestInFlightThenReusedForFiveSeconds) {
  service->Hold(true);
  Frame();
  ASSERT_TRUE(m->s.loading);
  EXPECT_EQ(m->s.last_query_key, "1h|all");
  EXPECT_FALSE(AuditPerfShowBusy(m->s, clock.Now() + 119));
  EXPECT_TRUE(AuditPerfShowBusy(m->s, clock.Now() + 120));
  EXPECT_EQ(PerfNextDeadline(m->s, clock.Now()), clock.Now() + 120);
  LoadAuditPerf(v(), m, true);  // a forced refresh while one is in flight is ignored
  Frame();
  EXPECT_EQ(m->s.request_seq, 1u);
  service->Hold(false);
  Answers(1);
  EXPECT_EQ(Calls(), 1u);
  EXPECT_TRUE(m->s.loaded);
  EXPECT_FALSE(m->s.loading);
  EXPECT_FALSE(AuditPerfShowBusy(m->s, clock.Now() + 1000));
  EXPECT_TRUE(m->s.background_loaded);
  EXPECT_EQ(m->s.data.window, "1h");
  std::vector<BackgroundCall> bg = service->background_calls();
  ASSERT_EQ(bg.size(), 1u);
  EXPECT_EQ(bg[0].until, clock.Now());
  EXPECT_EQ(bg[0].since, clock.Now() - 3'600'000);
  EXPECT_EQ(bg[0].limit, 100);

  clock.Advance(4'999);
  Frame();
  EXPECT_FALSE(m->s.loading) << "an answer younger than 5 s is reused";
  clock.Advance(1);
  Frame();
  ASSERT_TRUE(m->s.loading);
  Answers(1);
  EXPECT_EQ(Calls(), 2u);

  m->s.runtime_filter = "lua";  // a new key asks at once
  Frame();
  ASSERT_TRUE(m->s.loading);
  Answers(1);
  EXPECT_EQ(service->plugin_calls().back().runtime, "lua");
}

TEST_F(PerfLoadTest, BackgroundFailureDiscardsThePluginAnswer) {
  Frame();
  Answers(1);
  ASSERT_EQ(m->s.data.generated_ms, 1);
  service->Fail(false, true);
  LoadAuditPerf(v(), m, true);
  Answers(1);
  EXPECT_TRUE(m->s.failed);
  EXPECT_TRUE(m->s.loaded);
  EXPECT_EQ(m->s.data.generated_ms, 1) << "the earlier data stays";
  EXPECT_EQ(m->s.background.sessions.size(), 1u);
  EXPECT_EQ(Calls(), 2u);
  EXPECT_EQ(service->background_calls().size(), 2u);

  service->Fail(true, false);
  LoadAuditPerf(v(), m, true);
  Answers(1);
  EXPECT_EQ(service->background_calls().size(), 2u) << "no background call after a plugin failure";
}

TEST_F(PerfLoadTest, AnswersOfAnotherRequestAreDropped) {
  service->Hold(true);
  Frame();
  ++m->s.request_seq;  // as if a newer request had been numbered meanwhile
  service->Hold(false);
  Answers(1);
  EXPECT_TRUE(m->s.loading) << "the stale answer touched nothing";
  EXPECT_FALSE(m->s.loaded);
}

TEST_F(PerfLoadTest, FailuresBackOffAutomaticRequestsButNotForcedOnes) {
  service->Fail(true, false);
  Frame();
  Answers(1);
  ASSERT_TRUE(m->s.failed);
  int64_t failed_at = clock.Now();
  EXPECT_EQ(PerfNextDeadline(m->s, failed_at), failed_at + 2'000);
  clock.Advance(1'999);
  Frame();
  EXPECT_FALSE(m->s.loading) << "waits 2 s after the first failure";
  clock.Advance(1);
  Frame();
  ASSERT_TRUE(m->s.loading);
  Answers(1);
  EXPECT_EQ(m->s.retry_at, clock.Now() + 4'000) << "the wait doubles";
  for (int i = 0; i < 5; ++i) {
    LoadAuditPerf(v(), m, true);  // forced requests go at once
    Answers(1);
  }
  EXPECT_EQ(Calls(), 7u);
  EXPECT_EQ(m->s.retry_at, clock.Now() + 30'000) << "and stops at 30 s";
  service->Fail(false, false);
  LoadAuditPerf(v(), m, true);
  Answers(1);
  EXPECT_FALSE(m->s.failed);
  EXPECT_EQ(m->s.retry_delay_ms, 0);
  EXPECT_EQ(PerfNextDeadline(m->s, clock.Now()), 0);
}

TEST_F(PerfLoadTest, CustomRangeDefaultsAppliesAndRefuses) {
  testing::ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2026-01-15 10:37:25 CET.
  constexpr int64_t kAt = 1'768'469'845'000;
  clock.Set(kAt);
  SelectAuditPerfWindow(v(), m, "custom");
  EXPECT_EQ(m->s.custom_from, "2026-01-15 09:37");
  EXPECT_EQ(m->s.custom_until, "2026-01-15 10:37");
  EXPECT_EQ(m->s.since_ms, kAt - 25'000 - 3'600'000);
  EXPECT_EQ(m->s.until_ms, kAt - 25'000 + 59'999);
  ASSERT_TRUE(m->s.loading);
  Answers(1);
  engine::audittrail::AuditPluginPerfQuery q = service->plugin_calls().back();
  EXPECT_EQ(q.window, "");
  EXPECT_EQ(q.since_ms, m->s.since_ms);
  EXPECT_EQ(q.until_ms, m->s.until_ms);

  struct Case {
    std::string from, until;
    bool ok;
  };
  const Case cases[] = {
      {"2026-01-15 09:00", "2026-01-15 08:59", false},
      {"2026-01-15 09:00:00", "2026-01-15 10:00", false},
      {"2026-01-15 9:00", "2026-01-15 9:00", true},
      {"2026-01-15 10:00", "bad", false},
  };
  int64_t applied = m->s.since_ms;
  for (const Case& c : cases) {
    m->s.custom_from = c.from;
    m->s.custom_until = c.until;
    m->s.background_selection = "1:2:completed";
    ApplyAuditPerfCustomRange(v(), m);
    EXPECT_EQ(m->s.range_error, !c.ok) << c.from << " - " << c.until;
    if (!c.ok) {
      EXPECT_EQ(m->s.since_ms, applied) << "the applied range stays";
      EXPECT_EQ(m->s.background_selection, "1:2:completed");
      EXPECT_FALSE(m->s.loading);
      continue;
    }
    EXPECT_EQ(m->s.until_ms - m->s.since_ms, 59'999) << "an equal start and end: one minute";
    EXPECT_TRUE(m->s.background_selection.empty());
    ASSERT_TRUE(m->s.loading);
    Answers(1);
    applied = m->s.since_ms;
  }
  EXPECT_TRUE(m->s.range_error);
  SelectAuditPerfWindow(v(), m, "1h");
  EXPECT_TRUE(m->s.range_error) << "another window leaves the error";
  Answers(1);
  SelectAuditPerfWindow(v(), m, "custom");
  EXPECT_EQ(m->s.since_ms, applied) << "a second choice keeps the applied range";
  Answers(1);
}

}  // namespace
}  // namespace zuvi::desktopui::audit
