// The controller's sequences as its host sees them, with nothing of the engine around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/ranked_mutex.h"
#include "engine/core/dir_lock.h"
#include "engine/core/error.h"
#include "engine/core/lock_order.h"
#include "engine/engine_test_util.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/lifecycle/lifecycle_test_util.h"

namespace zuvi::engine {
namespace {

using testing::LifecycleAt;
using testing::TempDir;

// The calls from the first one named `from` on.
std::vector<std::string> From(const std::vector<std::string>& calls, std::string_view from) {
  auto it = std::find(calls.begin(), calls.end(), from);
  return {it, calls.end()};
}

// Whether want appears in calls in its order, other calls between them allowed.
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& want) {
  auto it = calls.begin();
  for (const std::string& w : want) {
    it = std::find(it, calls.end(), w);
    if (it == calls.end()) return false;
    ++it;
  }
  return true;
}

class LifecycleSequenceTest : public ::testing::Test {
 protected:
  base::ManualClock clock_;
  base::RankedMutex mu_{lock_rank::kEngine, "engine"};
  base::Context ctx_ = base::Context::Background(clock_);
};

TEST_F(LifecycleSequenceTest, CloseStopsTheRunThenFinishesAndReleasesInOrder) {
  LifecycleAt at(clock_, mu_, Lifecycle::kRunning);
  ASSERT_TRUE(at.get().Close(ctx_).has_value());
  const std::vector<std::string> calls = at.host().calls();
  // The teardown of the run, before the close sequence begins.
  EXPECT_TRUE(InOrder(calls, {"NotifyPluginObservers app.started", "KillApplyTicketLocked",
                              "StopRelay", "StopEnrichment", "StopReceivedTimerLocked",
                              "DisarmHistoryTimers", "StopPairing", "SyncPeerStates",
                              "LifecycleChangedLocked", "NotifyPluginObservers app.shutdown"}));
  EXPECT_EQ(From(calls, "NotifyPluginObservers app.shutdown"),
            (std::vector<std::string>{
                "NotifyPluginObservers app.shutdown", "TakeSubscriptionsLocked",
                "TakeReceivedLocked", "StopReceivedTimerLocked", "ReleaseReceived",
                "DisarmHistoryTimers", "FinishSubscriptions", "StopPerf", "ClosePlugins",
                "DropContent", "CloseFileCache", "RemoveReceiveDir", "CloseAudit", "CloseStorage",
                "ReleaseDataDirLock"}));
  std::lock_guard lock(mu_);
  EXPECT_EQ(at.get().LifeLocked(), Lifecycle::kClosed);
}

TEST_F(LifecycleSequenceTest, CloseReportsWhatItCouldNotConfirm) {
  struct Case {
    bool storage_fails;
    bool lock_fails;
    std::optional<std::string> want;  // the unavailable error's message
  };
  const Case cases[] = {
      {false, false, std::nullopt},
      {true, false, "cannot confirm engine storage closure"},
      {false, true, "cannot confirm engine lock release"},
      {true, true, "cannot confirm engine storage closure and lock release"},
  };
  for (const Case& c : cases) {
    LifecycleAt at(clock_, mu_, Lifecycle::kCreated);
    if (c.storage_fails) at.host().close_storage_error = base::Error("disk gone");
    if (c.lock_fails) at.host().release_lock_error = base::Error("lock gone");
    base::Status st = at.get().Close(ctx_);
    if (!c.want) {
      EXPECT_TRUE(st.has_value());
      continue;
    }
    ASSERT_FALSE(st.has_value()) << *c.want;
    EXPECT_EQ(ErrorOf(st.error()), (Error{std::string(codes::kUnavailable), *c.want}));
    // A second closer learns the same outcome.
    EXPECT_EQ(ErrorOf(at.get().Close(ctx_).error()).message, *c.want);
  }
}

TEST_F(LifecycleSequenceTest, InstanceLocksAreKeptTakenAndReleasedByClose) {
  TempDir dir;
  const std::string kept_path = dir.Sub("kept.lock");
  const std::string taken_path = dir.Sub("taken.lock");
  LifecycleAt at(clock_, mu_, Lifecycle::kRunning);
  LifecycleController& life = at.get();
  {
    std::lock_guard start_lock(life.plugin_start_mu());
    auto kept = LockDir(kept_path);
    auto taken = LockDir(taken_path);
    ASSERT_TRUE(kept.has_value() && taken.has_value());
    life.KeepInstanceLock("kept", std::move(*kept));
    life.KeepInstanceLock("taken", std::move(*taken));
    EXPECT_TRUE(life.HoldsInstanceLock("kept"));
    EXPECT_FALSE(life.TakeInstanceLock("unknown").held());
    DirLock back = life.TakeInstanceLock("taken");
    EXPECT_TRUE(back.held());
    EXPECT_FALSE(life.HoldsInstanceLock("taken"));
    EXPECT_TRUE(back.Release().has_value());
  }
  EXPECT_TRUE(LockDir(kept_path).error().Is(kErrDirLocked));
  ASSERT_TRUE(life.Close(ctx_).has_value());
  EXPECT_FALSE(life.HoldsInstanceLock("kept"));
  auto again = LockDir(kept_path);
  EXPECT_TRUE(again.has_value());
}

}  // namespace
}  // namespace zuvi::engine
