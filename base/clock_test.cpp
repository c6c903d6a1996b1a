#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zuvi::base {
namespace {

constexpr int64_t kStart = 1'700'000'000'000;

// Records what fired and at which reading of the clock.
struct Log {
  std::vector<std::string> fired;
  std::vector<int64_t> at;
};

std::shared_ptr<Timer> Record(ManualClock& clock, Log& log, int64_t delay, std::string name) {
  return clock.AfterFunc(delay, [&clock, &log, name = std::move(name)] {
    log.fired.push_back(name);
    log.at.push_back(clock.Now());
  });
}

TEST(ManualClockTest, FiresDueTimersInDueOrderThenCreationOrder) {
  ManualClock clock;
  Log log;
  auto t30 = Record(clock, log, 30, "30");
  auto t10a = Record(clock, log, 10, "10a");
  auto t20 = Record(clock, log, 20, "20");
  auto t10b = Record(clock, log, 10, "10b");
  auto t0 = Record(clock, log, 0, "0");
  EXPECT_EQ(clock.PendingTimers(), 5u);
  EXPECT_TRUE(log.fired.empty()) << "AfterFunc never runs a callback inline";

  clock.Advance(25);
  EXPECT_EQ(log.fired, (std::vector<std::string>{"0", "10a", "10b", "20"}));
  // Each callback sees the time it was due at; the clock ends at the target.
  EXPECT_EQ(log.at, (std::vector<int64_t>{kStart, kStart + 10, kStart + 10, kStart + 20}));
  EXPECT_EQ(clock.Now(), kStart + 25);
  EXPECT_EQ(clock.PendingTimers(), 1u);

  clock.Set(kStart + 30);
  EXPECT_EQ(log.fired.back(), "30");
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(ManualClockTest, CallbacksMayScheduleStopAndAdvanceWithoutDeadlock) {
  ManualClock clock;
  Log log;
  std::shared_ptr<Timer> victim = Record(clock, log, 18, "victim");
  std::shared_ptr<Timer> chained;
  clock.AfterFunc(10, [&] {
    log.fired.push_back("10");
    // Due at 15 and 10 (now): both still inside this Advance.
    chained = Record(clock, log, 5, "15");
    Record(clock, log, 0, "10+0");
    EXPECT_TRUE(victim->Stop());
  });
  clock.AfterFunc(16, [&] {
    log.fired.push_back("16");
    clock.Advance(10);  // nested: runs the timers up to 26 itself
  });
  Record(clock, log, 22, "22");
  Record(clock, log, 40, "40");

  clock.Advance(20);
  EXPECT_EQ(log.fired, (std::vector<std::string>{"10", "10+0", "15", "16", "22"}));
  // The nested Advance went further than ours; time does not move back.
  EXPECT_EQ(clock.Now(), kStart + 26);
  EXPECT_EQ(clock.PendingTimers(), 1u);
}

TEST(ManualClockTest, StopReportsWhetherItPreventedTheCallback) {
  ManualClock clock;
  Log log;
  auto stopped = Record(clock, log, 10, "stopped");
  auto fired = Record(clock, log, 10, "fired");
  EXPECT_TRUE(stopped->Stop());
  EXPECT_FALSE(stopped->Stop()) << "second Stop";
  EXPECT_EQ(clock.PendingTimers(), 1u);

  clock.Advance(10);
  EXPECT_EQ(log.fired, (std::vector<std::string>{"fired"}));
  EXPECT_FALSE(fired->Stop()) << "already ran";

  // Dropping the handle does not stop a timer.
  Record(clock, log, 5, "unheld");
  clock.Advance(5);
  EXPECT_EQ(log.fired.back(), "unheld");
}

TEST(ManualClockTest, TimersOutliveTheClockSafely) {
  auto clock = std::make_unique<ManualClock>();
  auto flag = std::make_shared<bool>(false);
  auto timer = clock->AfterFunc(10, [flag] { *flag = true; });
  clock.reset();
  EXPECT_FALSE(timer->Stop());
  EXPECT_EQ(flag.use_count(), 1) << "the pending callback was released with the clock";
}

TEST(ManualClockTest, SettingTimeBackwardsMovesWallTimeOnly) {
  ManualClock clock(kStart);
  Log log;
  Record(clock, log, 10, "10");
  const int64_t mono = clock.MonotonicNanos();

  clock.Set(kStart - 1000);
  EXPECT_EQ(clock.Now(), kStart - 1000);
  EXPECT_EQ(clock.MonotonicNanos(), mono);
  EXPECT_TRUE(log.fired.empty());

  // Timers count elapsed time, not wall readings.
  clock.Advance(9);
  EXPECT_TRUE(log.fired.empty());
  clock.Advance(1);
  EXPECT_EQ(log.fired.size(), 1u);
  EXPECT_EQ(clock.MonotonicNanos(), mono + 10'000'000);
}

TEST(ManualClockTest, HugeDelaysSaturateInsteadOfWrapping) {
  ManualClock clock;
  Log log;
  Record(clock, log, INT64_MAX, "never");
  clock.Advance(1'000'000'000);
  EXPECT_TRUE(log.fired.empty());
  EXPECT_EQ(clock.PendingTimers(), 1u);
}

// Waits up to a generous bound for the real timer thread; never sleeps blindly.
class Latch {
 public:
  void Hit(std::string name) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      hits_.push_back(std::move(name));
    }
    cv_.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return hits_.size() >= n; });
  }
  std::vector<std::string> hits() {
    std::lock_guard<std::mutex> lock(mu_);
    return hits_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> hits_;
};

TEST(RealClockTest, ReadsSystemAndSteadyTime) {
  Clock& clock = RealClock();
  const int64_t system_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  EXPECT_LE(std::abs(clock.Now() - system_ms), 1000);
  const int64_t a = clock.MonotonicNanos();
  EXPECT_LE(a, clock.MonotonicNanos());
  EXPECT_EQ(&clock, &RealClock());
}

TEST(RealClockTest, TimersFireInDueOrderAndStopPreventsThem) {
  Clock& clock = RealClock();
  auto latch = std::make_shared<Latch>();
  // The timer to stop is due late enough that a loaded machine still stops it in time.
  auto stopped = clock.AfterFunc(200, [latch] { latch->Hit("stopped"); });
  clock.AfterFunc(300, [latch] { latch->Hit("300"); });
  clock.AfterFunc(1, [latch] { latch->Hit("1"); });
  EXPECT_TRUE(stopped->Stop());
  // One thread runs the heap in due order, so once "300" ran, "stopped" would have run before it.
  ASSERT_TRUE(latch->WaitFor(2));
  EXPECT_EQ(latch->hits(), (std::vector<std::string>{"1", "300"}));
}

TEST(RealClockTest, CallbackMayScheduleAnotherTimer) {
  Clock& clock = RealClock();
  auto latch = std::make_shared<Latch>();
  clock.AfterFunc(0, [latch, &clock] {
    latch->Hit("first");
    clock.AfterFunc(0, [latch] { latch->Hit("second"); });
  });
  ASSERT_TRUE(latch->WaitFor(2));
  EXPECT_EQ(latch->hits(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace zuvi::base
