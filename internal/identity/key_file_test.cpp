#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/fs.h"
#include "internal/identity/identity.h"

namespace zuvi::identity {
namespace {

namespace fs = std::filesystem;

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-identity-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ / "identity";
  }
  void TearDown() override { fs::remove_all(root_); }

  void WriteKey(const std::string& content) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "device.key", std::ios::binary) << content;
  }

  static std::string SeedText(size_t n) {
    std::vector<uint8_t> seed(n, 7);
    return base::EncodeBase64(seed);
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(KeyFileTest, CreatesOnceThenLoadsTheSameKey) {
  auto created = Open(dir_, true);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(created->created);

  const fs::path key = dir_ / "device.key";
  auto content = base::ReadFile(key.string(), 1024);
  ASSERT_TRUE(content);
  ASSERT_EQ(content->size(), 54u);
  EXPECT_TRUE(content->starts_with("ZUVI-ID1\n"));
  EXPECT_EQ(content->back(), '\n');
  ASSERT_TRUE(base::Stat(key.string()));
  EXPECT_EQ(base::Stat(key.string())->mode & 0777, 0600u);
  ASSERT_TRUE(base::Stat(dir_.string()));
  EXPECT_EQ(base::Stat(dir_.string())->mode & 0777, 0700u);
  // No temporary file is left beside the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  auto loaded = Open(dir_, false);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(loaded->created);
  EXPECT_EQ(loaded->identity->Public(), created->identity->Public());
  EXPECT_EQ(loaded->identity->DeviceID(), created->identity->DeviceID());
}

TEST_F(KeyFileTest, MissingKeyWithoutCreation) {
  EXPECT_TRUE(Open(dir_, false).error().Is(kErrNoIdentity));  // no directory either
  fs::create_directories(dir_);
  EXPECT_TRUE(Open(dir_, false).error().Is(kErrNoIdentity));
  EXPECT_FALSE(fs::exists(dir_ / "device.key"));
}

TEST_F(KeyFileTest, ContentTable) {
  struct Case {
    std::string name;
    std::string content;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"canonical", "ZUVI-ID1\n" + SeedText(32) + "\n", true},
      {"carriage return before the final line feed", "ZUVI-ID1\n" + SeedText(32) + "\r\n", true},
      {"header ending in CR LF", "ZUVI-ID1\r\n" + SeedText(32) + "\n", false},
      {"no final line feed", "ZUVI-ID1\n" + SeedText(32), false},
      {"no header", SeedText(32) + "\n", false},
      {"31-byte seed", "ZUVI-ID1\n" + SeedText(31) + "\n", false},
      {"33-byte seed", "ZUVI-ID1\n" + SeedText(33) + "\n", false},
      {"invalid base64", "ZUVI-ID1\n" + std::string(44, '*') + "\n", false},
      {"header only", "ZUVI-ID1\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteKey(c.content);
    // Creation allowed: a damaged file is still refused and left as it was.
    auto r = Open(dir_, true);
    if (c.loads) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_FALSE(r->created);
      auto expect = Identity::FromSeed(std::vector<uint8_t>(32, 7));
      EXPECT_EQ(r->identity->Public(), (*expect)->Public());
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(kErrBadIdentityFile)) << r.error().message();
      EXPECT_EQ(*base::ReadFile((dir_ / "device.key").string(), 4096), c.content);
    }
  }
}

TEST_F(KeyFileTest, UntrustedFileTypes) {
  // A valid key elsewhere, linked in.
  const fs::path other = root_ / "other";
  ASSERT_TRUE(Open(other, true));
  fs::create_directories(dir_);
  fs::create_symlink(other / "device.key", dir_ / "device.key");
  EXPECT_TRUE(Open(dir_, true).error().Is(kErrBadIdentityFile));
  EXPECT_TRUE(Open(dir_, false).error().Is(kErrBadIdentityFile));
  fs::remove(dir_ / "device.key");

  fs::create_directory(dir_ / "device.key");
  EXPECT_TRUE(Open(dir_, true).error().Is(kErrBadIdentityFile));
  fs::remove(dir_ / "device.key");

  ASSERT_EQ(mkfifo((dir_ / "device.key").c_str(), 0600), 0);
  EXPECT_TRUE(Open(dir_, true).error().Is(kErrBadIdentityFile));

  // The identity directory itself a link.
  const fs::path linked = root_ / "linked";
  fs::create_directory_symlink(other, linked);
  EXPECT_TRUE(Open(linked, false).error().Is(kErrBadIdentityFile));
  EXPECT_TRUE(Open(linked, true).error().Is(kErrBadIdentityFile));
}

TEST_F(KeyFileTest, DirectoryThatCannotBeCreatedIsWrapped) {
  std::ofstream(root_ / "plain") << "x";
  auto r = Open(root_ / "plain" / "identity", true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("identity: ")) << r.error().message();
}

TEST(KeyFileContentTest, LayoutOfAKnownSeed) {
  std::vector<uint8_t> seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(KeyFileContent(seed), "ZUVI-ID1\nAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n");
}

}  // namespace
}  // namespace zuvi::identity
