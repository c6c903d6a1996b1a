#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuvi-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/zuvi.lock";
  }
  void TearDown() override { ASSERT_TRUE(base::RemoveAll(dir_)); }

  std::string dir_;
  std::string path_;
};

TEST_F(FileLockTest, TwoHoldersInOneProcessConflict) {
  FileLock a(path_), b(path_);
  ASSERT_TRUE(a.TryLock());
  EXPECT_TRUE(a.TryLock());  // already held by this object
  EXPECT_EQ(base::Lstat(path_)->mode, 0600u);
  base::Status s = b.TryLock();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrLocked));
  EXPECT_EQ(s.error().message(), "locked by another process");
  ASSERT_TRUE(a.Unlock());
  EXPECT_TRUE(a.Unlock());
  ASSERT_TRUE(b.TryLock());
  EXPECT_TRUE(a.TryLock().error().Is(kErrLocked));
  {
    FileLock moved = std::move(b);
    EXPECT_TRUE(moved.locked());
  }  // destruction releases
  EXPECT_TRUE(a.TryLock());
}

TEST_F(FileLockTest, ConflictsWithAnotherProcessUntilItExits) {
  int locked_pipe[2], release_pipe[2];
  ASSERT_EQ(::pipe(locked_pipe), 0);
  ASSERT_EQ(::pipe(release_pipe), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Child: only async-signal-safe calls.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'L' : 'E';
    (void)!::write(locked_pipe[1], &c, 1);
    (void)!::read(release_pipe[0], &c, 1);
    ::_exit(0);  // the kernel drops the lock with the process
  }
  ::close(locked_pipe[1]);
  ::close(release_pipe[0]);
  char c = 0;
  ASSERT_EQ(::read(locked_pipe[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  FileLock lock(path_);
  EXPECT_TRUE(lock.TryLock().error().Is(kErrLocked));
  ASSERT_EQ(::write(release_pipe[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(lock.TryLock());
  ::close(locked_pipe[0]);
  ::close(release_pipe[1]);
}

TEST_F(FileLockTest, LockWaitsForTheHolder) {
  FileLock holder(path_), waiter(path_);
  ASSERT_TRUE(holder.TryLock());
  base::Status result = base::Err("not run");
  std::jthread t([&] { result = waiter.Lock(base::Context::Background()); });
  ASSERT_TRUE(holder.Unlock());
  t.join();
  EXPECT_TRUE(result) << result.error().message();
  EXPECT_TRUE(waiter.locked());
}

TEST_F(FileLockTest, LockGivesUpWhenTheContextEnds) {
  FileLock holder(path_);
  ASSERT_TRUE(holder.TryLock());
  {
    FileLock waiter(path_);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    base::Status result;
    std::jthread t([&, ctx = ctx] { result = waiter.Lock(ctx); });
    cancel();
    t.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(base::kCanceled));
    EXPECT_EQ(result.error().message(), "lock " + path_ + ": context canceled");
    EXPECT_FALSE(waiter.locked());
  }
  {
    base::ManualClock clock;
    FileLock waiter(path_);
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(clock), 1000);
    base::Status result;
    std::jthread t([&, ctx = ctx] { result = waiter.Lock(ctx); });
    clock.Advance(1000);
    t.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(base::kDeadlineExceeded));
  }
  EXPECT_TRUE(holder.locked());
}

}  // namespace
}  // namespace zuvi::platform
