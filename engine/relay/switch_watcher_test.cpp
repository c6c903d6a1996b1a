// The switch rule of the relay-to-session watcher: when the projected relay time of what remains
// exceeds the projected session time measured with one probe chunk.
#include "engine/relay/switch_watcher.h"

#include <gtest/gtest.h>

namespace zuvi::engine::relay {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kUs = 1'000;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kNow = 1'000'000 * kMs;

struct Case {
  const char* name;
  int64_t probe_ns;
  int64_t probe_bytes;
  int64_t remaining;
  int64_t remaining_bytes;
  int64_t relay_for_ns;  // now minus the relay start
  int64_t delivered;
  int64_t delivered_bytes;
  int64_t since_completion_ns;
  int64_t in_flight;
  int64_t workers;
  bool want;
};

TEST(ShouldSwitchToP2PTest, Table) {
  const Case cases[] = {
      {"one chunk left", 1 * kMs, kMiB, 1, 4 * kMiB, 100 * kMs, 0, 0, 0, 0, 3, false},
      {"under 2 MiB left", 1 * kMs, kMiB, 2, kMiB, 100 * kMs, 0, 0, 0, 0, 3, false},
      {"empty probe", 1 * kMs, 0, 4, 4 * kMiB, 100 * kMs, 0, 0, 0, 0, 3, false},
      // Nothing delivered: no switch while the relay ran for less than the probe took.
      {"relay younger than probe", 10 * kMs, kMiB, 4, 4 * kMiB, 5 * kMs, 0, 0, 0, 3, 3, false},
      // Session 4 ms + 1 ms; relay 10 ms * 4 / 3.
      {"slow relay start", 1 * kMs, kMiB, 4, 4 * kMiB, 10 * kMs, 0, 0, 0, 3, 3, true},
      {"fast relay start", 1 * kMs, kMiB, 4, 4 * kMiB, 3 * kMs, 0, 0, 0, 3, 3, false},
      // 3 750 000 ns * 4 / 3 equals the session's 5 000 000 ns: not greater.
      {"equal estimates", 1 * kMs, kMiB, 4, 4 * kMiB, 3'750'000, 0, 0, 0, 3, 3, false},
      {"one nanosecond more", 1 * kMs, kMiB, 4, 4 * kMiB, 3'750'001, 0, 0, 0, 3, 3, true},
      // A 10 us probe counts as 100 us: session 400 + 100 us against relay 150 * 4 / 3 us.
      {"probe floor", 10 * kUs, kMiB, 4, 4 * kMiB, 150 * kUs, 0, 0, 0, 3, 3, false},
      // A 100 ms probe adds 50 ms: session 400 + 50 ms against relay 340 * 4 / 3 ms.
      {"probe overhead cap", 100 * kMs, kMiB, 4, 4 * kMiB, 340 * kMs, 0, 0, 0, 3, 3, true},
      {"no workers counts as one", 1 * kMs, kMiB, 4, 4 * kMiB, 2 * kMs, 0, 0, 0, 0, 0, true},
      // Delivered 2 MiB in 20 ms: 40 ms for the 4 MiB left against the session's 5 ms.
      {"slow relay rate", 1 * kMs, kMiB, 4, 4 * kMiB, 20 * kMs, 2, 2 * kMiB, 0, 3, 3, true},
      {"fast relay rate", 1 * kMs, kMiB, 4, 4 * kMiB, 1 * kMs, 2, 2 * kMiB, 0, 3, 3, false},
      // The same fast relay stalled for 30 ms with uploads in flight: 30 * 4 / 3 ms.
      {"stalled relay", 1 * kMs, kMiB, 4, 4 * kMiB, 1 * kMs, 2, 2 * kMiB, 30 * kMs, 3, 3, true},
      {"idle relay is no stall", 1 * kMs, kMiB, 4, 4 * kMiB, 1 * kMs, 2, 2 * kMiB, 30 * kMs, 0, 3,
       false},
  };
  for (const Case& c : cases) {
    SwitchInputs in;
    in.probe_ns = c.probe_ns;
    in.probe_bytes = c.probe_bytes;
    in.remaining = c.remaining;
    in.remaining_bytes = c.remaining_bytes;
    in.now_ns = kNow;
    in.relay_start_ns = kNow - c.relay_for_ns;
    in.delivered = c.delivered;
    in.delivered_bytes = c.delivered_bytes;
    in.last_completion_ns = kNow - c.since_completion_ns;
    in.in_flight = c.in_flight;
    in.workers = c.workers;
    EXPECT_EQ(ShouldSwitchToP2P(in), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zuvi::engine::relay
