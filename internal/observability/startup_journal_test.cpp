#include "internal/observability/startup_journal.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "internal/observability/startup.h"
#include "internal/observability/startup_attempt.h"
#include "internal/observability/test_util.h"
#include "platform/forked_child.h"

namespace zuvi::observability {
namespace {

using testing::Names;
using testing::TempDir;

std::string StrEngineCode(const base::Error& err) {
  return err.message().starts_with("engine:") ? err.message().substr(7) : "";
}

class JournalTest : public ::testing::Test {
 protected:
  std::shared_ptr<StartupAttempt> Begin(int64_t elapsed_ms = 0, std::string product = "desktop") {
    return BeginStartup(
        dir_.path(), product, "1.2.3", elapsed_ms, [this] { return allowed_; }, clock_);
  }
  void Wait(StartupAttempt& a) { ASSERT_TRUE(a.WaitDone(base::Context::Background())); }
  std::string ProductDir() const { return dir_.Sub("startup-metrics/desktop"); }
  std::vector<std::string> Attempts() const {
    std::vector<std::string> out;
    for (const auto& n : Names(ProductDir())) {
      if (n.starts_with("attempt-")) out.push_back(n);
    }
    return out;
  }
  std::vector<StartupMeasurement> Collect() {
    std::vector<StartupMeasurement> got;
    CollectStartup(base::Context::Background(), dir_.path(), "desktop", clock_.Now(),
                   [&](const StartupMeasurement& m) { got.push_back(m); });
    return got;
  }

  TempDir dir_;
  base::ManualClock clock_;
  bool allowed_ = true;
};

TEST_F(JournalTest, NoAttemptWithoutItsPreconditions) {
  EXPECT_EQ(Begin(kStartupLifetimeMs), nullptr);
  EXPECT_EQ(Begin(-1), nullptr);
  EXPECT_EQ(Begin(0, "cli"), nullptr);
  EXPECT_EQ(BeginStartup(
                "", "desktop", "1", 0, [] { return true; }, clock_),
            nullptr);
  EXPECT_EQ(BeginStartup(dir_.path(), "desktop", "1", 0, nullptr, clock_), nullptr);
}

TEST_F(JournalTest, WithoutPermissionNothingIsCreated) {
  allowed_ = false;
  auto a = Begin();
  Wait(*a);
  EXPECT_FALSE(base::Lstat(dir_.Sub("startup-metrics")));
}

TEST_F(JournalTest, PhasesCloseStagesOnceAndFinishRecordsTheDuration) {
  auto a = Begin();
  a->Phase("service");
  clock_.Advance(100);
  a->Phase("window");
  a->Phase("service");  // already closed
  a->Phase("engine");   // not a desktop phase
  a->Service("reused");
  a->Kind("resume");
  a->Kind("sideways");
  clock_.Advance(12'245);
  a->Finish(nullptr);
  a->Interrupt();  // after Finish: ignored
  a->Kind("setup");
  Wait(*a);
  StartupMeasurement m = a->Current();
  EXPECT_EQ(m.result, "succeeded");
  EXPECT_EQ(m.code, "");
  EXPECT_EQ(m.kind, "resume");
  EXPECT_EQ(m.service, "reused");
  EXPECT_EQ(m.duration_ms, 12'345);
  EXPECT_EQ(m.stages,
            (std::vector<StartupStage>{{"tray", 0}, {"service", 100}, {"window", 12'245}}));
  auto got = Collect();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], m);
  EXPECT_TRUE(Collect().empty());
  EXPECT_TRUE(Attempts().empty());
}

TEST_F(JournalTest, FinishOutcomesAndMobileRules) {
  SetEngineCodeReader(StrEngineCode);
  auto cancelled = Begin(0, "mobile");
  cancelled->Service("cold");
  base::Error engine_cancel("engine:cancelled");
  cancelled->Finish(&engine_cancel);
  Wait(*cancelled);
  EXPECT_EQ(cancelled->Current().service, "unknown");
  EXPECT_EQ(cancelled->Current().result, "cancelled");
  EXPECT_EQ(cancelled->Current().code, "cancelled");
  auto in_use = Begin();
  base::Error engine_in_use("engine:in_use");
  in_use->Finish(&engine_in_use);
  Wait(*in_use);
  EXPECT_EQ(in_use->Current().code, "directory_in_use");
  SetEngineCodeReader(nullptr);
}

TEST_F(JournalTest, InterruptDropsStagesAndDiscardRemovesTheAttempt) {
  auto a = Begin();
  a->Phase("service");
  a->Phase("window");
  a->Interrupt();
  Wait(*a);
  EXPECT_TRUE(a->Current().stages.empty());
  auto d = Begin();
  ASSERT_TRUE(d->WaitWrites(1, base::Context::Background()));
  d->DiscardFunc()();
  Wait(*d);
  auto got = Collect();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, "interrupted");
  EXPECT_TRUE(Attempts().empty());
}

TEST_F(JournalTest, ASlowAttemptIsRecordedTwice) {
  auto a = Begin();
  ASSERT_TRUE(a->WaitWrites(1, base::Context::Background()));
  clock_.Advance(31'000);  // the slow timer fires
  ASSERT_TRUE(a->WaitWrites(2, base::Context::Background()));
  a->Finish(nullptr);
  Wait(*a);
  ASSERT_TRUE(a->Slow());
  EXPECT_EQ(a->Slow()->duration_ms, 30'000);
  auto got = Collect();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].result, "slow");
  EXPECT_TRUE(got[0].stages.empty());
  EXPECT_EQ(got[1].result, "succeeded");
  EXPECT_EQ(got[1].duration_ms, 31'000);
  auto slow_points = StartupMetricPoints(got[0]);
  ASSERT_EQ(slow_points.size(), 1u);
  EXPECT_EQ(slow_points[0].instrument, "zuvi.startup.slow");
  EXPECT_EQ(StartupMetricPoints(got[1])[0].instrument, "zuvi.startup.attempts");
}

TEST_F(JournalTest, RemovingTheEpochMakesARunningWriterDeleteItsAttempt) {
  auto a = Begin();
  ASSERT_TRUE(a->WaitWrites(1, base::Context::Background()));
  ClearStartupJournal(dir_.path(), "desktop");
  a->Phase("service");
  Wait(*a);
  EXPECT_TRUE(Attempts().empty());
  EXPECT_TRUE(Collect().empty());
}

TEST_F(JournalTest, ThirtyTwoAttemptsStopJournalling) {
  auto first = Begin();
  first->Finish(nullptr);
  Wait(*first);
  std::string attempt = Attempts().at(0);
  auto root = base::RootedDir::Open(ProductDir());
  ASSERT_TRUE(root);
  for (int i = 0; i < 31; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "attempt-%016x", i);
    ASSERT_TRUE(root->MkdirBeneath(name, 0700));
    ASSERT_TRUE(base::AtomicReplace(ProductDir() + "/" + name + "/admitted",
                                    *base::ReadFile(ProductDir() + "/epoch", 17)));
    auto state = ReadStartupMeasurement(*root, attempt + "/state", "desktop");
    ASSERT_TRUE(state);
    ASSERT_TRUE(WriteStartupMeasurement(*root, std::string(name) + "/state", *state));
  }
  auto next = Begin();
  next->Finish(nullptr);
  Wait(*next);
  EXPECT_EQ(Attempts().size(), 32u);
}

TEST(ValidStartupTest, Rules) {
  StartupMeasurement ok{"desktop", "1.2.3",  "normal",
                        "cold",    "window", "failed",
                        "timeout", 10,       {{"tray", 1}, {"service", 2}}};
  EXPECT_TRUE(ValidStartup(ok, "desktop"));
  auto with = [&](auto change) {
    StartupMeasurement m = ok;
    change(m);
    return ValidStartup(m, "desktop");
  };
  EXPECT_FALSE(with([](StartupMeasurement& m) { m.code = "identity_mismatch"; }));
  EXPECT_FALSE(with([](StartupMeasurement& m) { m.result = "discarded", m.code = ""; }));
  EXPECT_FALSE(with([](StartupMeasurement& m) { m.version = "1 2"; }));
  EXPECT_FALSE(with([](StartupMeasurement& m) { m.stages.push_back({"tray", 3}); }));
  EXPECT_FALSE(with([](StartupMeasurement& m) { m.phase = "engine"; }));
  EXPECT_FALSE(with([](StartupMeasurement& m) { m.duration_ms = kStartupLifetimeMs + 1; }));
  EXPECT_FALSE(ValidStartup(ok, "mobile"));
  StartupMeasurement mobile = ok;
  mobile.product = "mobile";
  mobile.phase = "engine";
  mobile.stages = {{"native", 1}};
  EXPECT_FALSE(ValidStartup(mobile, "mobile"));  // service "cold" is desktop only
  mobile.service = "unknown";
  EXPECT_TRUE(ValidStartup(mobile, "mobile"));
  EXPECT_EQ(SafeVersion("1.2.3+build-4"), "1.2.3+build-4");
  EXPECT_EQ(SafeVersion("1.2 beta"), "dev");
}

TEST_F(JournalTest, ABadStateFileIsNotUsable) {
  auto root = base::RootedDir::Open(dir_.path());
  ASSERT_TRUE(root->MkdirAllBeneath("x", 0700));
  ASSERT_TRUE(base::AtomicReplace(dir_.Sub("x/state"),
                                  "{\"product\":\"desktop\",\"version\":\"1\",\"kind\":\"normal\","
                                  "\"service\":\"unknown\",\"phase\":\"tray\",\"result\":"
                                  "\"running\",\"duration_ms\":\"0\"}"));
  EXPECT_FALSE(ReadStartupMeasurement(*root, "x/state", "desktop"));
  ASSERT_TRUE(base::AtomicReplace(dir_.Sub("x/state"), std::string(2049, ' ')));
  EXPECT_FALSE(ReadStartupMeasurement(*root, "x/state", "desktop"));
}

// A start-up killed mid-way leaves a running state; the next process's writer marks it
// interrupted, and the next export records it exactly once.
TEST_F(JournalTest, AnAttemptKilledMidWayIsCollectedOnce) {
  auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
    base::ManualClock clock;
    auto a = BeginStartup(
        dir_.path(), "desktop", "1.2.3", 0, [] { return true; }, clock);
    a->Phase("service");
    link.Report(a->WaitWrites(2, base::Context::Background()));
    link.Hold();
  });
  ASSERT_TRUE(child) << child.error().message();
  auto written = (*child)->WaitReport();
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_TRUE(*written);
  ASSERT_TRUE((*child)->Kill());
  ASSERT_TRUE((*child)->Wait());
  // Nothing is exported while the state still says running.
  EXPECT_TRUE(Collect().empty());
  auto next = Begin();
  next->Finish(nullptr);
  Wait(*next);
  auto got = Collect();
  ASSERT_EQ(got.size(), 2u);
  int interrupted = 0;
  for (const auto& m : got) {
    if (m.result == "interrupted") {
      ++interrupted;
      EXPECT_EQ(m.duration_ms, 0);
      EXPECT_TRUE(m.stages.empty());
      auto points = StartupMetricPoints(m);
      ASSERT_EQ(points.size(), 1u);  // counted, no durations
    }
  }
  EXPECT_EQ(interrupted, 1);
  EXPECT_TRUE(Collect().empty());
  EXPECT_TRUE(Attempts().empty());
}

}  // namespace
}  // namespace zuvi::observability
