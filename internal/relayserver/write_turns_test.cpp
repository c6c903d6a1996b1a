#include "internal/relayserver/write_turns.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace zuvi::relay {
namespace {

// A writer whose context ended while it waited gives up its place: the turns go on to the one
// behind it instead of waiting for it for ever.
TEST(WriteTurnsTest, APlaceGivenUpIsPassedOver) {
  WriteTurns turns;
  const base::Context bg = base::Context::Background();
  std::optional<WriteTurns::Turn> first(turns.Take(bg).value());
  auto [ended, cancel] = base::WithCancel(bg);
  cancel();
  auto gave_up = turns.Take(ended);
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_TRUE(gave_up.error().Is(base::kCanceled));
  bool served = false;
  std::thread next([&] {
    auto turn = turns.Take(bg);
    served = turn.has_value();
  });
  first.reset();
  next.join();
  EXPECT_TRUE(served);
  // And after it, the next one at once.
  EXPECT_TRUE(turns.Take(bg).has_value());
}

}  // namespace
}  // namespace zuvi::relay
