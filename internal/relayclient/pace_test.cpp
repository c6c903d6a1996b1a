#include "internal/relayclient/pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuvi::relayclient {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(ExchangeWatchTest, AnExchangeEndsWhenNothingMovesOrItOutlastsItsSize) {
  using V = ExchangeWatch::Verdict;
  struct Seen {
    int64_t at_ms;
    ExchangeBytes bytes;
    V want;
  };
  const RequestPace pace{1000, 1000, 500};  // 1 s, and 1 s more per 1000 bytes; 0.5 s still
  const struct {
    const char* name;
    std::vector<Seen> steps;
  } cases[] = {
      {"bytes that keep moving outlast the base by what they need",
       {{400, {100, 0, 3000}, V::kGoOn},
        {800, {200, 0, 3000}, V::kGoOn},
        {1200, {600, 0, 3000}, V::kGoOn},
        {1700, {1000, 100, 3000}, V::kGoOn},
        {2200, {3000, 0, 3000}, V::kGoOn},
        {3900, {3000, 900, 3900}, V::kGoOn}}},
      {"nothing moving for longer than the window stalls",
       {{400, {100, 0, 3000}, V::kGoOn},
        {900, {100, 0, 3000}, V::kGoOn},
        {901, {100, 0, 3000}, V::kStalled}}},
      {"an exchange that moves nothing stalls from its start", {{501, {0, 0, 0}, V::kStalled}}},
      {"bytes that move, too slowly for their size, take too long",
       {{450, {1, 0, 200}, V::kGoOn},
        {900, {2, 0, 200}, V::kGoOn},
        {1150, {3, 0, 200}, V::kGoOn},
        {1201, {4, 0, 200}, V::kTooLong}}},
      {"an answer longer than told is given the time of what moved",
       {{450, {0, 100, 100}, V::kGoOn},
        {900, {0, 1000, 100}, V::kGoOn},
        {1350, {0, 1400, 100}, V::kGoOn},
        {1800, {0, 1500, 100}, V::kGoOn},
        {2250, {0, 1600, 100}, V::kGoOn},
        {2601, {0, 1600, 100}, V::kTooLong}}},
      {"a body handed over keeps moving while its queue drains",
       {{100, {3000, 0, 3000, 0}, V::kGoOn},
        {550, {3000, 0, 3000, 400}, V::kGoOn},
        {1000, {3000, 0, 3000, 900}, V::kGoOn},
        {1400, {3000, 0, 3000, 900}, V::kGoOn},
        {1501, {3000, 0, 3000, 900}, V::kStalled}}},
      {"a count that goes back is no movement",
       {{400, {500, 0, 3000}, V::kGoOn},
        {800, {300, 0, 3000}, V::kGoOn},
        {901, {400, 0, 3000}, V::kStalled}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeWatch watch(pace, 7 * kMs);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Seen& s = c.steps[i];
      EXPECT_EQ(watch.Observe(7 * kMs + s.at_ms * kMs, s.bytes), s.want) << i;
    }
  }
}

TEST(ExchangeWatchTest, AllowedTimeGrowsWithTheBytesAtTheFloorRate) {
  ExchangeWatch watch(RequestPace{30'000, 1024, 30'000}, 0);
  EXPECT_EQ(watch.AllowedMs(0), 30'000);
  EXPECT_EQ(watch.AllowedMs(1 << 20), 30'000 + 1'024'000);
  EXPECT_EQ(watch.AllowedMs(-5), 30'000);
  // Without a stall window only the size's time ends an exchange.
  ExchangeWatch unwatched(RequestPace{100, 1000, 0}, 0);
  EXPECT_EQ(unwatched.Observe(100 * kMs, {}), ExchangeWatch::Verdict::kGoOn);
  EXPECT_EQ(unwatched.Observe(101 * kMs, {}), ExchangeWatch::Verdict::kTooLong);
}

}  // namespace
}  // namespace zuvi::relayclient
