#include "engine/relay/transfer_life.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/relay/relay_test_util.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;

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

// With an ask, the relay is asked a minute before each time known: a later answer moves the end on
// and is asked about again in its turn; the same answer is waited out; no answer (0) ends the life
// when its time comes.
TEST(TransferLifeTest, TheRelayIsAskedAMinuteBeforeAndALaterAnswerMovesTheEndOn) {
  base::ManualClock clock(kStart);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock));
  const std::vector<int64_t> answers = {kStart + 900'000, kStart + 900'000};
  std::atomic<size_t> asked{0};
  TransferLife life(
      clock, kStart + 600'000, cancel,
      [&] { return answers[std::min(asked.fetch_add(1), answers.size() - 1)]; }, 60'000);
  clock.Advance(539'999);
  EXPECT_EQ(asked.load(), 0u);
  clock.Advance(1);
  ASSERT_TRUE(Eventually([&] { return life.until_ms() == kStart + 900'000; }));
  EXPECT_EQ(asked.load(), 1u);
  clock.Advance(300'000);  // a minute before the new time
  ASSERT_TRUE(Eventually([&] { return asked.load() == 2; }));
  EXPECT_FALSE(ctx.Done());
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() > 0; }));  // the end, armed
  clock.Advance(59'999);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(1);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(life.Passed());

  auto [unanswered, cancel_unanswered] = base::WithCancel(base::Context::Background(clock));
  TransferLife silent(
      clock, clock.Now() + 120'000, cancel_unanswered, [] { return int64_t{0}; }, 60'000);
  clock.Advance(60'000);
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() > 0; }));
  clock.Advance(60'000);
  EXPECT_TRUE(unanswered.Done());
}

}  // namespace
}  // namespace zuvi::engine::relay
