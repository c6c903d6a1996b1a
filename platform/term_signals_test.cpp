#include "platform/term_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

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

// Installs a watch whose function ends nothing, raises SIGTERM, waits for the watch to be told
// and raises it again; exits 0 only when the second signal did not end the process.
[[noreturn]] void SignalTwice() {
  base::Event got;
  auto stop = WatchTermination([&] { got.Set(); });
  if (!stop) std::_Exit(2);
  ::raise(SIGTERM);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
  if (!got.Wait(ctx)) std::_Exit(3);
  ::raise(SIGTERM);
  std::_Exit(0);
}

// Once the watch was told, a second signal ends the process as it would without the watch, even
// though the watch's function ended nothing.
TEST(TermSignalsDeathTest, ASecondSignalEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalTwice(), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace zuvi::platform
