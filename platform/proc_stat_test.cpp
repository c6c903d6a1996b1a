#include "platform/proc_stat.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuvi::platform {
namespace {

TEST(ProcStatTest, ReadsThisProcessAndAnotherOne) {
  ProcessCounters self = ReadProcessCounters(0);
  EXPECT_TRUE(self.cpu_ok);
  EXPECT_TRUE(self.private_ok);
  EXPECT_TRUE(self.resident_ok);
  EXPECT_GT(self.private_bytes, 0u);
  EXPECT_TRUE(self.switches_ok);
  ProcessCounters by_pid = ReadProcessCounters(::getpid());
  EXPECT_TRUE(by_pid.cpu_ok);
  EXPECT_TRUE(by_pid.private_ok);
}

TEST(ProcStatTest, AProcessThatIsGoneReadsAsFailed) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ProcessCounters gone = ReadProcessCounters(pid);
  EXPECT_FALSE(gone.cpu_ok);
  EXPECT_FALSE(gone.private_ok);
  EXPECT_FALSE(gone.resident_ok);
}

TEST(ProcStatTest, ClocksAndHeapHaveValues) {
  EXPECT_GT(BootElapsedNanos(), 0);
  // The monotonic clock is read first: the order of two reads in one expression is the
  // compiler's choice, and the boot clock read later is only the larger one then.
  const int64_t monotonic = MonotonicNanos();
  EXPECT_GE(BootElapsedNanos(), monotonic);
  (void)OwnHeapBytes();  // zero under a sanitizer that replaces the allocator
}

}  // namespace
}  // namespace zuvi::platform
