#include "engine/relay/sleep_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "base/clock.h"

namespace zuvi::engine::relay {
namespace {

constexpr int64_t kStart = 1'700'000'000'000;

// A manual clock that moves on by jump_ms while its next timer is being set, as a test's clock
// may when another thread advances it at that moment.
class JumpingClock final : public base::Clock {
 public:
  explicit JumpingClock(int64_t jump_ms) : jump_ms_(jump_ms) {}

  int64_t Now() const override { return inner.Now(); }
  int64_t MonotonicNanos() const override { return inner.MonotonicNanos(); }
  std::shared_ptr<base::Timer> AfterFunc(int64_t delay_ms, std::function<void()> fn) override {
    if (const int64_t jump = jump_ms_.exchange(0); jump > 0) inner.Advance(jump);
    return inner.AfterFunc(delay_ms, std::move(fn));
  }

  base::ManualClock inner{kStart};

 private:
  std::atomic<int64_t> jump_ms_;
};

// Whether f is ready within a bound of real time far above what it needs.
bool ReadyInTime(std::future<bool>& f) {
  return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST(SleepUntilTest, WakesWhenTheClockReachesThePointHoweverItGotThere) {
  struct Case {
    const char* name;
    int64_t jump_ms;     // how far the clock moves while the wait sets its timer
    int64_t advance_ms;  // how far the test then moves it
  };
  const Case cases[] = {
      {"the clock is advanced to the point", 0, 500},
      {"the clock is advanced past the point", 0, 800},
      {"part of the way passes while the timer is set", 200, 300},
      {"the whole way passes while the timer is set", 500, 0},
      {"the point is passed while the timer is set", 900, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JumpingClock clock(c.jump_ms);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock));
    std::future<bool> woke =
        std::async(std::launch::async, [ctx = ctx] { return SleepUntil(ctx, kStart + 500); });
    if (c.advance_ms > 0) clock.inner.Advance(c.advance_ms);
    const bool ready = ReadyInTime(woke);
    cancel();
    EXPECT_TRUE(ready) << "still waiting with the clock at +" << clock.Now() - kStart;
    EXPECT_TRUE(woke.get()) << "ended by the context instead";
    EXPECT_GE(clock.Now(), kStart + 500);
  }
}

TEST(SleepUntilTest, AReachedPointReturnsAtOnceAndAnEndedContextReturnsFalse) {
  base::ManualClock clock(kStart);
  EXPECT_TRUE(SleepUntil(base::Context::Background(clock), kStart));
  EXPECT_TRUE(SleepUntil(base::Context::Background(clock), kStart - 1));
  EXPECT_EQ(clock.PendingTimers(), 0u);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock));
  std::future<bool> woke =
      std::async(std::launch::async, [ctx = ctx] { return SleepUntil(ctx, kStart + 500); });
  cancel();
  ASSERT_TRUE(ReadyInTime(woke));
  EXPECT_FALSE(woke.get());
  EXPECT_EQ(clock.PendingTimers(), 0u) << "the wait's timer was stopped";

  auto [ended, end] = base::WithCancel(base::Context::Background(clock));
  end();
  EXPECT_FALSE(SleepUntil(ended, kStart)) << "an ended context does not wait, even at the point";
}

}  // namespace
}  // namespace zuvi::engine::relay
