#include "platform/proc_stat.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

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

// A large block freed by a thread gives its memory back, even after a larger one had the allocator
// raise the bound above which it maps blocks on their own: the heap the thread grew for it would
// otherwise stay resident.
TEST(ProcStatTest, LargeBlocksGiveTheirMemoryBackWhenFreed) {
  if (OwnHeapBytes() == 0) GTEST_SKIP() << "a sanitizer's allocator keeps memory its own way";
  ReturnLargeBlocksOnFree(size_t{1} << 20);
  auto touched = [](size_t bytes) {
    auto* block = static_cast<volatile uint8_t*>(std::malloc(bytes));
    for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
    return block;
  };
  std::free(const_cast<uint8_t*>(touched(size_t{30} << 20)));
  const uint64_t before = ReadProcessCounters(0).resident_bytes;
  std::thread([&] { std::free(const_cast<uint8_t*>(touched(size_t{24} << 20))); }).join();
  const uint64_t after = ReadProcessCounters(0).resident_bytes;
  EXPECT_LT(after, before + (size_t{4} << 20)) << "before " << before << ", after " << after;
}

}  // namespace
}  // namespace zuvi::platform
