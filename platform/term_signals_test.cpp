#include "platform/term_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "base/context.h"
#include "base/sync.h"

namespace zuvi::platform {
namespace {

TEST(TermSignalsTest, ATerminationSignalCallsTheWatchInsteadOfEndingTheProcess) {
  base::Event got;
  auto stop = WatchTermination([&] { got.Set(); });
  ASSERT_TRUE(stop) << stop.error().message();
  EXPECT_FALSE(WatchTermination([] {}).has_value());  // one watch at a time
  ASSERT_EQ(::raise(SIGTERM), 0);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
  EXPECT_TRUE(got.Wait(ctx));
  (*stop)();
  (*stop)();
  // Another watch may follow once the first is stopped.
  auto again = WatchTermination([] {});
  ASSERT_TRUE(again);
  (*again)();
}

}  // namespace
}  // namespace zuvi::platform
