#include "internal/servicelaunch/servicelaunch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/sync.h"
#include "platform/file_lock.h"

namespace zuvi::servicelaunch {
namespace {

class ServiceLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-launch-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string LockPath() const { return dir_ + "/service-transition.lock"; }
  std::string dir_;
};

TEST_F(ServiceLaunchTest, CheckExecutableRefusesWhatCannotBeStarted) {
  base::Status missing = CheckExecutable(dir_ + "/vazez");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("locate vazez beside this program: ", 0), 0u);
  EXPECT_TRUE(missing.error().Is(base::kErrNotExist));
  base::Status dir = CheckExecutable(dir_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "vazez is not an executable file");
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/vazez", "not even a program"));
  EXPECT_TRUE(CheckExecutable(dir_ + "/vazez"));
}

TEST_F(ServiceLaunchTest, SiblingLiesBesideThisProgram) {
  auto s = Sibling();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->ends_with("/vazez"));
}

TEST_F(ServiceLaunchTest, LockContextGivesUpAndNeverKeepsALateLock) {
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_FALSE(LockContext(ended, dir_));
  EXPECT_FALSE(base::Lstat(LockPath())) << "an ended context must not create the lock file";

  auto first = Lock(dir_);
  ASSERT_TRUE(first);
  auto [ctx, stop] = base::WithTimeout(base::Context::Background(), 60);
  auto late = LockContext(ctx, dir_);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(base::kDeadlineExceeded));
  (*first)();
  // Nothing holds it now: a third holder takes it at once.
  platform::FileLock third(LockPath());
  EXPECT_TRUE(third.TryLock());
}

TEST_F(ServiceLaunchTest, WaitPollsAtOnceThenOnEveryTick) {
  base::Context bg = base::Context::Background();
  int calls = 0;
  EXPECT_TRUE(Wait(bg, [&]() -> base::Result<bool> { return ++calls == 1; }));
  EXPECT_EQ(calls, 1);
  base::Status failed = Wait(bg, []() -> base::Result<bool> { return base::Err("probe broke"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "probe broke");

  base::ManualClock clock;
  base::Context root = base::Context::Background(clock);
  auto [ctx, cancel] = base::WithTimeout(root, 120);
  std::atomic<int> polls{0};
  std::atomic<bool> finished{false};
  std::thread ticker([&] {
    while (!finished.load()) {
      // The deadline's timer plus the sleep between polls; small steps, so that the deadline
      // fires on its own before the sleep that would outlast it.
      if (clock.PendingTimers() >= 2) clock.Advance(10);
      std::this_thread::yield();
    }
  });
  base::Status st = Wait(ctx, [&]() -> base::Result<bool> {
    ++polls;
    return false;
  });
  finished = true;
  ticker.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::kDeadlineExceeded));
  EXPECT_EQ(polls.load(), 3);  // at 0, 50 and 100 ms
}

TEST_F(ServiceLaunchTest, AWakeMakesTheWaitPollBeforeItsTick) {
  // On a clock that never moves no tick ever comes: each poll after the first is the wake's.
  base::ManualClock clock;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock));
  base::Chan<int> wake(1);
  std::atomic<int> polls{0};
  base::Status st;
  std::thread waiting([&] {
    st = Wait(ctx, [&]() -> base::Result<bool> { return ++polls == 3; }, wake);
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int sent = 0; sent < 2; ++sent) {
    // The wait is back between ticks (its deadline's timer set) before it is woken again.
    while ((polls.load() != sent + 1 || clock.PendingTimers() == 0) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    int one = 1;
    EXPECT_TRUE(wake.TrySend(one));
  }
  while (polls.load() < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  cancel();  // a wait the wakes did not reach ends here
  waiting.join();
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(polls.load(), 3);
  EXPECT_EQ(clock.Now(), 1'700'000'000'000);
}

}  // namespace
}  // namespace zuvi::servicelaunch
