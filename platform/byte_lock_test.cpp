#include "platform/byte_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

TEST(ByteLockTest, TwoOpensConflictAndClosingReleases) {
  std::string dir = ::testing::TempDir() + "zuvi-bytelock-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string path = dir + "/lock";
  auto a = base::File::Open(path, base::OpenMode::kReadWrite | base::OpenMode::kCreate, 0600);
  auto b = base::File::Open(path, base::OpenMode::kReadWrite | base::OpenMode::kCreate, 0600);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(TryLockFirstByte(a->fd()));
  auto refused = TryLockFirstByte(b->fd());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kErrLocked));
  ASSERT_TRUE(a->Close());
  EXPECT_TRUE(TryLockFirstByte(b->fd()));
  (void)base::RemoveAll(dir);
}

}  // namespace
}  // namespace zuvi::platform
