// The engine's locks follow the documented order (engine/README.md); the test build aborts on a
// thread that takes them against it.
#include <gtest/gtest.h>

#include <mutex>

#include "base/ranked_mutex.h"
#include "engine/core.h"
#include "engine/history_items_test_util.h"

namespace zuvi::engine {
namespace {

using LockOrderTest = testing::EngineHistoryTest;

TEST_F(LockOrderTest, ComponentLocksInTheDocumentedOrder) {
  Core& core = E().core();
  std::lock_guard obs(core.clipboard->observation_mutex());
  std::lock_guard sync(core.sync_state->mu());
  std::lock_guard hist(core.hist->mu());
  std::lock_guard engine(core.mu());
  std::lock_guard content(core.content->mu());
}

#if ZUVI_LOCK_ORDER_CHECKED
using LockOrderDeathTest = LockOrderTest;

TEST_F(LockOrderDeathTest, HistoryLockAfterTheEngineLockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Core& core = E().core();
  EXPECT_DEATH(
      {
        std::lock_guard engine(core.mu());
        std::lock_guard hist(core.hist->mu());
      },
      "taking \"history\" \\(rank 40\\) while holding \"engine\" \\(rank 50\\)");
}

TEST_F(LockOrderDeathTest, EngineLockUnderTheContentStoreLockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Core& core = E().core();
  EXPECT_DEATH(
      {
        std::lock_guard content(core.content->mu());
        std::lock_guard engine(core.mu());
      },
      "taking \"engine\" \\(rank 50\\) while holding \"content store\" \\(rank 70\\)");
}
#endif

}  // namespace
}  // namespace zuvi::engine
