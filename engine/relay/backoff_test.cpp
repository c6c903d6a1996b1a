#include "engine/relay/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuvi::engine::relay {
namespace {

TEST(RelayBackoffTest, StreamRetries) {
  struct Step {
    int64_t session_ms;
    bool timer;  // the wait ran out (else it was cut short)
    int64_t want_delay;
    bool want_unhealthy;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a long session is retried at once",
       {{11'000, true, 500, false}, {11'000, true, 500, false}}},
      {"quick drops double the delay and the third marks the origin",
       {{1'000, true, 500, false},
        {1'000, true, 1'000, false},
        {1'000, true, 2'000, true},
        {1'000, true, 4'000, true}}},
      {"a healthy session resets the count",
       {{1'000, true, 500, false},
        {1'000, true, 1'000, false},
        {20'000, true, 500, false},
        {1'000, true, 1'000, false}}},
      {"a cut-short wait starts over",
       {{1'000, true, 500, false}, {1'000, false, 1'000, false}, {1'000, true, 500, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBackoff b;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(b.Ended(s.session_ms), s.want_unhealthy) << i;
      EXPECT_EQ(b.delay(), s.want_delay) << i;
      b.Waited(s.timer);
    }
  }
  StreamBackoff capped;
  for (int i = 0; i < 10; ++i) capped.Waited(true);
  EXPECT_EQ(capped.delay(), kMaxRetryMs);
}

TEST(RelayBackoffTest, ListingRetries) {
  ListingBackoff b;
  EXPECT_EQ(b.Next(false), -1);
  const std::vector<int64_t> want{500, 1'000, 2'000, 4'000, 8'000, 16'000, 30'000, 30'000};
  for (int64_t w : want) EXPECT_EQ(b.Next(true), w);
  EXPECT_EQ(b.Next(false), -1);
  EXPECT_EQ(b.Next(true), 500);
}

TEST(RelayBackoffTest, RetryDelaysDoubleTakeTheRelaysWordAndStartAgain) {
  RetryDelay d;
  EXPECT_EQ(d.Next(), 500);
  EXPECT_EQ(d.Next(), 1'000);
  // The relay's Retry-After wins when it asks for longer; the doubling goes on beneath it.
  EXPECT_EQ(d.Next(7'000), 7'000);
  EXPECT_EQ(d.Next(100), 4'000);
  for (int i = 0; i < 10; ++i) (void)d.Next();
  EXPECT_EQ(d.Next(), kMaxRetryMs);
  d.Reset();
  EXPECT_EQ(d.Next(), 500);
}

TEST(RelayBackoffTest, AssemblyRetriesGrowUntilOneGetsFurther) {
  struct Failure {
    int64_t held;
    int64_t asked_ms;
    int64_t want_ms;
  };
  const std::vector<Failure> failures{
      {0, 0, 500},       {0, 0, 1'000}, {0, 0, 2'000},  // nothing held, again and again
      {1, 0, 500},                                      // a chunk held: further than before
      {1, 0, 1'000},     {0, 0, 2'000},                 // no further than the best
      {3, 9'000, 9'000},                                // further, but the relay asked for 9 s
      {3, 0, 1'000},
  };
  AssemblyRetry r;
  for (size_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(r.Failed(failures[i].held, failures[i].asked_ms), failures[i].want_ms) << i;
  }
}

}  // namespace
}  // namespace zuvi::engine::relay
