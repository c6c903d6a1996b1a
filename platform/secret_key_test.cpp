#include "platform/secret_key.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "platform/file_links.h"

namespace zuvi::platform {
namespace {

class SecretKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(base::MkdirAll(dir_)); }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string dir_ = ::testing::TempDir() + base::UniqueName("zuvi-secret-key-");
  std::string path_ = dir_ + "/secrets.key";
};

TEST_F(SecretKeyTest, AMissingKeyIsCreatedPrivateAndThenKept) {
  base::Result<SecretKey> made = OpenSecretKey(path_);
  ASSERT_TRUE(made) << made.error().message();
  base::Result<base::FileInfo> info = base::Lstat(path_);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->IsRegular());
  EXPECT_EQ(info->mode, 0600u);
  EXPECT_EQ(info->size, static_cast<int64_t>(kSecretKeyBytes));
  base::Result<SecretKey> again = OpenSecretKey(path_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes(), made->bytes());
  // Nothing staged is left beside the key.
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(dir_);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u);
}

TEST_F(SecretKeyTest, KeysOfTwoProfilesDiffer) {
  ASSERT_TRUE(base::MkdirAll(dir_ + "/other"));
  base::Result<SecretKey> a = OpenSecretKey(path_);
  base::Result<SecretKey> b = OpenSecretKey(dir_ + "/other/secrets.key");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->bytes(), b->bytes());
}

TEST_F(SecretKeyTest, ConcurrentCreatorsReadTheSameKey) {
  std::vector<base::Result<SecretKey>> got(4, base::Err("not run"));
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&] { g = OpenSecretKey(path_); });
  for (std::thread& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(g->bytes(), got[0]->bytes());
  }
}

TEST_F(SecretKeyTest, FilesThatAreNotAPrivateKeyAreRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string content;
    uint32_t mode;
  };
  const Case cases[] = {
      {"short", std::string(16, 'k'), 0600},
      {"long", std::string(33, 'k'), 0600},
      {"empty", "", 0600},
      {"group readable", std::string(kSecretKeyBytes, 'k'), 0640},
      {"world readable", std::string(kSecretKeyBytes, 'k'), 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::AtomicReplace(path_, c.content, c.mode));
    base::Result<SecretKey> key = OpenSecretKey(path_);
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().Is(kErrBadSecretKeyFile)) << key.error().message();
    EXPECT_EQ(*base::ReadFile(path_, 1024), c.content);
  }
}

TEST_F(SecretKeyTest, LinksAndDirectoriesAreRefused) {
  const std::string elsewhere = dir_ + "/elsewhere.key";
  ASSERT_TRUE(base::AtomicReplace(elsewhere, std::string(kSecretKeyBytes, 'k'), 0600));
  ASSERT_TRUE(CreateSymlink(elsewhere, path_));
  base::Result<SecretKey> linked = OpenSecretKey(path_);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().Is(kErrBadSecretKeyFile));

  ASSERT_TRUE(base::Mkdir(dir_ + "/dir.key"));
  base::Result<SecretKey> dir = OpenSecretKey(dir_ + "/dir.key");
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().Is(kErrBadSecretKeyFile));
}

}  // namespace
}  // namespace zuvi::platform
