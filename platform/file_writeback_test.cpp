#include "platform/file_writeback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

// Write-back is started on written ranges (also an empty one and one past the end) of an open
// file and leaves its content as written; a closed file or a negative range is an error.
TEST(FileWritebackTest, StartsOnOpenFilesAndRefusesBadCalls) {
  const std::string dir = base::UniqueName(::testing::TempDir() + "zuvi-writeback-");
  ASSERT_TRUE(base::MkdirAll(dir, 0700));
  const std::string path = dir + "/data.bin";
  auto f = base::File::Open(path, base::OpenMode::kReadWrite | base::OpenMode::kCreate, 0600);
  ASSERT_TRUE(f);
  const std::vector<uint8_t> data(3 << 20, 0x5a);
  ASSERT_TRUE(f->Write(data));
  EXPECT_TRUE(StartWriteback(*f, 0, 1 << 20));
  EXPECT_TRUE(StartWriteback(*f, 1 << 20, 2 << 20));
  EXPECT_TRUE(StartWriteback(*f, 0, 0));
  EXPECT_TRUE(StartWriteback(*f, 8 << 20, 4096));
  EXPECT_FALSE(StartWriteback(*f, -1, 10));
  EXPECT_FALSE(StartWriteback(*f, 0, -10));
  ASSERT_TRUE(f->Close());
  auto closed = StartWriteback(*f, 0, 10);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(base::kErrFileClosed));
  auto back = base::ReadFile(path, 4 << 20);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::string(data.begin(), data.end()));
  EXPECT_TRUE(base::RemoveAll(dir));
}

}  // namespace
}  // namespace zuvi::platform
