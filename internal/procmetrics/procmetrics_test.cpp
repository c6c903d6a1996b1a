#include "internal/procmetrics/procmetrics.h"

#include <gtest/gtest.h>

#include "platform/host.h"

namespace zuvi::procmetrics {
namespace {

constexpr int64_t kSec = 1'000'000'000;

Snapshot At(int64_t mono, int64_t boot, double cpu, const char* status = kOK) {
  Snapshot s;
  s.monotonic_nanos = mono;
  s.boot_elapsed_nanos = boot;
  s.cpu_time = cpu;
  s.cpu_status = status;
  s.memory_status = kOK;
  s.memory_footprint_bytes = 4096;
  return s;
}

TEST(SamplerTest, TheFirstSampleHasNoWindow) {
  Sampler s([] { return At(kSec, kSec, 1); });
  Delta d = s.Sample(5 * kSec);
  EXPECT_FALSE(d.has_window);
  double pct = 0;
  EXPECT_FALSE(d.CPUPercent(pct));
  EXPECT_EQ(d.cpu_status, kOK);
  EXPECT_EQ(d.memory_footprint_bytes, 4096u);
}

TEST(SamplerTest, CPUPercentIsPerCoreAndNeedsMoreThanFiftyMilliseconds) {
  Sampler s([] { return Snapshot(); });
  (void)s.SampleSnapshot(0, At(0, 0, 10));
  Delta busy = s.SampleSnapshot(0, At(5 * kSec, 0, 20));
  double pct = 0;
  ASSERT_TRUE(busy.CPUPercent(pct));
  EXPECT_DOUBLE_EQ(pct, 200);
  Delta tiny = s.SampleSnapshot(0, At(5 * kSec + 50'000'000, 0, 20));
  EXPECT_FALSE(tiny.CPUPercent(pct));
  Delta enough = s.SampleSnapshot(0, At(5 * kSec + 100'100'000, 0, 20));
  EXPECT_TRUE(enough.CPUPercent(pct));
}

TEST(SamplerTest, SleepAndClockJumpsMarkTheWindow) {
  struct Case {
    int64_t mono_gap;
    int64_t boot_gap;  // 0: the second reading has no boot clock
    int64_t expected;
    bool jumped;
  };
  const Case cases[] = {
      {15 * kSec, 15 * kSec, 5 * kSec, false},
      {15 * kSec, 15 * kSec + 1'000'000, 5 * kSec, true},
      {1 * kSec, 11 * kSec + 1'000'000, 0, true},
      {1 * kSec, 11 * kSec, 0, false},
      {16 * kSec, 0, 5 * kSec, true},
      {15 * kSec, 0, 5 * kSec, false},
      {0, 1 * kSec, 0, true},
  };
  for (const Case& c : cases) {
    Sampler s([] { return Snapshot(); });
    (void)s.SampleSnapshot(c.expected, At(100 * kSec, 100 * kSec, 1));
    Delta d = s.SampleSnapshot(
        c.expected, At(100 * kSec + c.mono_gap, c.boot_gap == 0 ? 0 : 100 * kSec + c.boot_gap, 2));
    EXPECT_EQ(d.sleep_jumped, c.jumped) << c.mono_gap << " " << c.boot_gap << " " << c.expected;
  }
}

TEST(SamplerTest, ACounterGoingBackwardsIsAnErrorForThatIntervalOnly) {
  Sampler s([] { return Snapshot(); });
  (void)s.SampleSnapshot(0, At(0, 0, 10));
  EXPECT_EQ(s.SampleSnapshot(0, At(kSec, 0, 5)).cpu_status, kError);
  Delta next = s.SampleSnapshot(0, At(2 * kSec, 0, 6));
  EXPECT_EQ(next.cpu_status, kOK);
  EXPECT_DOUBLE_EQ(next.cpu_seconds, 1);
  // A failed previous reading is carried into the delta.
  (void)s.SampleSnapshot(0, At(3 * kSec, 0, 0, kError));
  EXPECT_EQ(s.SampleSnapshot(0, At(4 * kSec, 0, 7)).cpu_status, kError);
}

TEST(SamplerTest, ResetForgetsTheBaseline) {
  Sampler s([] { return At(kSec, 0, 1); });
  s.Prime();
  EXPECT_TRUE(s.Sample(0).has_window);
  s.Reset();
  EXPECT_FALSE(s.Sample(0).has_window);
}

TEST(ReadTest, ReadingsOfProcesses) {
  Snapshot bad = ReadPIDSnapshot(0);
  EXPECT_EQ(bad.cpu_status, kError);
  EXPECT_EQ(bad.memory_status, kError);
  EXPECT_EQ(ReadPIDPerformanceSnapshot(-1).memory_status, kError);
  Snapshot me = ReadPIDSnapshot(platform::CurrentPid());
  EXPECT_EQ(me.cpu_status, kOK);
  EXPECT_EQ(me.memory_status, kOK);
  EXPECT_EQ(me.wakeups_status, kUnsupported);
  EXPECT_GT(me.boot_elapsed_nanos, 0);
  Sampler own;
  own.Prime();
  Delta d = own.Sample(0);
  EXPECT_TRUE(d.has_window);
  EXPECT_EQ(d.cpu_status, kOK);
  EXPECT_EQ(d.context_switches_status, kOK);
}

}  // namespace
}  // namespace zuvi::procmetrics
