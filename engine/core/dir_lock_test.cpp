#include "engine/core/dir_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"

namespace zuvi::engine {
namespace {

namespace fs = std::filesystem;

class DirLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-dirlock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(DirLockTest, SecondHolderIsRefusedUntilRelease) {
  const std::string path = dir_ + "/zuvi.lock";
  auto first = LockDir(path);
  ASSERT_TRUE(first.has_value());
  auto second = LockDir(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(kErrDirLocked));
  EXPECT_TRUE(first->Release().has_value());
  EXPECT_TRUE(fs::exists(path));  // the file stays
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto third = LockDir(path);
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(DirLock{}.Release().has_value());
}

TEST_F(DirLockTest, InstanceDirIsPrivateAndLocked) {
  ASSERT_EQ(mkdir((dir_ + "/plugin-data").c_str(), 0755), 0);
  auto inst = OpenInstanceDir(dir_, "zuvi.peer");
  ASSERT_TRUE(inst.has_value()) << inst.error().message();
  EXPECT_EQ(inst->path, dir_ + "/plugin-data/zuvi.peer");
  EXPECT_EQ(base::Stat(dir_ + "/plugin-data")->mode & 0777, 0700u);
  EXPECT_EQ(base::Stat(inst->path)->mode & 0777, 0700u);
  auto again = OpenInstanceDir(dir_, "zuvi.peer");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(kErrDirLocked));
  EXPECT_TRUE(inst->lock.Release().has_value());
}

TEST_F(DirLockTest, RefusesLinksAndSpecialFiles) {
  ASSERT_TRUE(base::MkdirAll(dir_ + "/plugin-data/elsewhere").has_value());
  fs::create_directory_symlink(dir_ + "/plugin-data/elsewhere", dir_ + "/plugin-data/a.link");
  auto linked = OpenInstanceDir(dir_, "a.link");
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(linked.error().Is(kErrNotPlainInstanceDir));

  ASSERT_TRUE(base::AtomicReplace(dir_ + "/plugin-data/a.file", "x").has_value());
  auto file = OpenInstanceDir(dir_, "a.file");
  ASSERT_FALSE(file.has_value());

  ASSERT_TRUE(base::MkdirAll(dir_ + "/plugin-data/a.dirlock/runtime.lock").has_value());
  auto dirlock = OpenInstanceDir(dir_, "a.dirlock");
  ASSERT_FALSE(dirlock.has_value());
  EXPECT_TRUE(dirlock.error().Is(kErrRuntimeLockNotRegular));
}

}  // namespace
}  // namespace zuvi::engine
