#include "platform/file_links.h"

#include <gtest/gtest.h>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

class FileLinksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(base::MkdirAll(dir_)); }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string dir_ = ::testing::TempDir() + base::UniqueName("zuvi-links-");
};

TEST_F(FileLinksTest, CreateReadAndRefuseExisting) {
  const std::string link = dir_ + "/link";
  ASSERT_TRUE(CreateSymlink("/some/where", link));
  auto target = ReadSymlink(link);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, "/some/where");
  auto again = CreateSymlink("/else", link);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(base::kErrExist));
  EXPECT_EQ(*ReadSymlink(link), "/some/where");
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/file", "x"));
  EXPECT_FALSE(ReadSymlink(dir_ + "/file"));
  EXPECT_FALSE(ReadSymlink(dir_ + "/missing"));
}

TEST_F(FileLinksTest, IdentityNamesTheLinkItselfAndFollowsRenames) {
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/file", "x"));
  ASSERT_TRUE(CreateSymlink(dir_ + "/file", dir_ + "/link"));
  auto file_id = FileIdentity(dir_ + "/file");
  auto link_id = FileIdentity(dir_ + "/link");
  ASSERT_TRUE(file_id);
  ASSERT_TRUE(link_id);
  EXPECT_NE(*file_id, *link_id);
  ASSERT_TRUE(base::Rename(dir_ + "/file", dir_ + "/moved"));
  EXPECT_EQ(*FileIdentity(dir_ + "/moved"), *file_id);
  EXPECT_FALSE(FileIdentity(dir_ + "/file"));
  int colons = 0;
  for (char c : *file_id) colons += c == ':';
  EXPECT_EQ(colons, 3);
}

}  // namespace
}  // namespace zuvi::platform
