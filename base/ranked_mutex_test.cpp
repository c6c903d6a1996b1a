#include "base/ranked_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace zuvi::base {
namespace {

TEST(RankedMutexTest, IncreasingRanksAreAllowed) {
  RankedMutex outer(10, "outer");
  RankedMutex inner(20, "inner");
  {
    std::lock_guard a(outer);
    std::lock_guard b(inner);
  }
  // Released in any order, then taken again.
  std::unique_lock a(outer);
  std::unique_lock b(inner);
  a.unlock();
  b.unlock();
  std::lock_guard again(inner);
}

TEST(RankedMutexTest, OtherThreadsKeepTheirOwnRecord) {
  RankedMutex outer(10, "outer");
  RankedMutex inner(20, "inner");
  std::lock_guard b(inner);
  std::thread t([&] {
    std::lock_guard a(outer);  // this thread holds nothing, so any rank is fine
  });
  t.join();
}

TEST(RankedMutexTest, TryLockIsRecorded) {
  RankedMutex m(10, "m");
  ASSERT_TRUE(m.try_lock());
  m.unlock();
  std::lock_guard again(m);
}

#if ZUVI_LOCK_ORDER_CHECKED
using RankedMutexDeathTest = ::testing::Test;

TEST_F(RankedMutexDeathTest, AgainstTheOrderAbortsNamingBothLocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex outer(10, "history");
  RankedMutex inner(20, "engine");
  EXPECT_DEATH(
      {
        std::lock_guard b(inner);
        std::lock_guard a(outer);
      },
      "taking \"history\" \\(rank 10\\) while holding \"engine\" \\(rank 20\\)");
}

TEST_F(RankedMutexDeathTest, EqualRanksAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex one(10, "one");
  RankedMutex two(10, "two");
  EXPECT_DEATH(
      {
        std::lock_guard a(one);
        std::lock_guard b(two);
      },
      "taking \"two\".*while holding \"one\"");
}

TEST_F(RankedMutexDeathTest, RecursiveLockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex m(10, "m");
  EXPECT_DEATH(
      {
        std::lock_guard a(m);
        m.lock();
      },
      "taking \"m\" \\(rank 10\\) again while holding it");
}

TEST_F(RankedMutexDeathTest, TryLockedLockCountsAsHeld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex low(10, "low");
  RankedMutex high(20, "high");
  EXPECT_DEATH(
      {
        ASSERT_TRUE(high.try_lock());
        std::lock_guard a(low);
      },
      "taking \"low\".*while holding \"high\"");
}
#endif

}  // namespace
}  // namespace zuvi::base
