#include "engine/relay/transfer_life.h"

#include <gtest/gtest.h>

namespace zuvi::engine::relay {
namespace {

constexpr int64_t kStart = 1'700'000'000'000;

// On a clock the test moves: the end comes when the latest time the relay stated has passed, an
// earlier statement never brings it forward, and nothing ends once stopped.
TEST(TransferLifeTest, EndsWhenTheLatestTimeTheRelayStatedHasPassed) {
  base::ManualClock clock(kStart);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock));
  TransferLife life(clock, kStart + 600'000, cancel);
  clock.Advance(500'000);
  life.Extend(kStart + 900'000);  // a transfer whose bytes still move
  life.Extend(kStart + 700'000);  // a listing that lags behind
  EXPECT_EQ(life.until_ms(), kStart + 900'000);
  clock.Advance(200'000);  // past the first expiry
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(life.Passed());
  clock.Advance(199'999);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(1);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(life.Passed());
  // Once passed, a later statement brings nothing back.
  life.Extend(kStart + 2'000'000);
  EXPECT_EQ(life.until_ms(), kStart + 900'000);

  auto [kept, cancel_kept] = base::WithCancel(base::Context::Background(clock));
  TransferLife stopped(clock, clock.Now() + 1'000, cancel_kept);
  stopped.Stop();
  clock.Advance(5'000);
  EXPECT_FALSE(kept.Done());
  EXPECT_FALSE(stopped.Passed());
  cancel_kept();
}

}  // namespace
}  // namespace zuvi::engine::relay
