#include "platform/crash_signals.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/fs.h"
#include "platform/host.h"

namespace zuvi::platform {
namespace {

TEST(CrashSignalsTest, SignalSafeWriteWritesEverythingAndIgnoresABadDescriptor) {
  auto file = base::CreateStagingFile(::testing::TempDir(), "zuvi-crash-write-");
  ASSERT_TRUE(file) << file.error().message();
  const std::string text(200'000, 'r');
  SignalSafeWrite(file->fd(), text.data(), 100);
  SignalSafeWrite(-1, text.data(), text.size());  // returns, writing nothing
  SignalSafeWrite(file->fd(), text.data() + 100, text.size() - 100);
  ASSERT_TRUE(file->Close());
  auto got = base::ReadFile(file->name(), 1 << 20);
  (void)base::Remove(file->name());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, text);
}

TEST(CrashSignalsTest, CurrentThreadIdTellsThreadsApart) {
  EXPECT_EQ(CurrentThreadId(), static_cast<uint64_t>(CurrentPid())) << "on the main thread";
  uint64_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, CurrentThreadId());
}

}  // namespace
}  // namespace zuvi::platform
