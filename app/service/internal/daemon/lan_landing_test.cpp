#include "app/service/internal/daemon/lan_landing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/service/internal/daemon/file_source_test_util.h"
#include "base/fs.h"
#include "base/io.h"

namespace zuvi::daemon {
namespace {

class LanLandingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-landing-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    state_ = tmpl;
    WireLanLanding(state_, eo_);
    ASSERT_TRUE(eo_.lan_direct_destination);
    ASSERT_TRUE(eo_.resolve_file_ref);
  }
  void TearDown() override { std::filesystem::remove_all(state_); }

  engine::LanDirectDestination Destination() {
    auto d = eo_.lan_direct_destination();
    EXPECT_TRUE(d) << (d ? "" : d.error().message());
    return d ? std::move(*d) : engine::LanDirectDestination{};
  }
  void Write(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(base::AtomicReplace(path, bytes));
  }
  static std::string ReadAll(engine::FileSource& src) { return testing::ReadSource(src); }

  std::string state_;
  engine::Options eo_;
};

TEST_F(LanLandingTest, TheFolderIsPrivateAndItsFilesComeBackAfterARestart) {
  engine::LanDirectDestination d = Destination();
  EXPECT_EQ(d.directory, state_ + "/lan-received");
  auto info = base::Lstat(d.directory);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->IsDir());
  EXPECT_EQ(info->mode & 0777, 0700u);
  ASSERT_TRUE(d.identity);
  EXPECT_TRUE(d.identity->SameFile(*info));

  Write(d.directory + "/report.pdf", "pdf bytes");
  auto adopted = d.adopt(d.directory + "/report.pdf", false);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(ReadAll(**adopted), "pdf bytes");
  auto opened = (*adopted)->Open(base::Context::Background());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->meta.size, 9);
  EXPECT_TRUE(opened->reader->CanReadAt());
  uint8_t two[2] = {};
  auto n = opened->reader->ReadAt(two, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(two), *n), "by");
  (void)opened->reader->Close();

  // What history keeps resolves again, as a later run of the service does.
  const std::string ref = (*adopted)->PersistentRef();
  EXPECT_EQ(ref, "lan-received:report.pdf");
  engine::Options later;
  WireLanLanding(state_, later);
  auto again = later.resolve_file_ref(ref);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ReadAll(*again), "pdf bytes");

  // A changed file is told apart by its version.
  const std::string before = opened->meta.version;
  Write(d.directory + "/report.pdf", "other pdf bytes");
  auto reopened = again->Open(base::Context::Background());
  ASSERT_TRUE(reopened);
  EXPECT_NE(reopened->meta.version, before);
  (void)reopened->reader->Close();
}

TEST_F(LanLandingTest, OnlyPlainNamesInsideTheFolderAreAdoptedOrResolved) {
  engine::LanDirectDestination d = Destination();
  Write(state_ + "/secret", "not for peers");
  ASSERT_TRUE(base::MkdirAll(d.directory + "/sub", 0700));
  Write(d.directory + "/sub/inner", "x");

  struct Case {
    std::string path;
    bool is_dir;
  };
  const Case refused_adopt[] = {
      {state_ + "/secret", false},          // outside the folder
      {d.directory + "/sub/inner", false},  // not directly inside it
      {d.directory + "/../secret", false},  // climbing out
      {d.directory, true},                  // the folder itself
      {"relative/name", false},
  };
  for (const Case& c : refused_adopt) {
    EXPECT_FALSE(d.adopt(c.path, c.is_dir)) << c.path;
  }

  const std::string refused_refs[] = {
      "lan-received:",          "lan-received:..",      "lan-received:.", "lan-received:../secret",
      "lan-received:sub/inner", "lan-received:missing", "cache:abc",      "secret",
  };
  for (const std::string& ref : refused_refs) {
    EXPECT_EQ(eo_.resolve_file_ref(ref), nullptr) << ref;
    EXPECT_EQ(LanLandingPathOfRef(d.directory, ref), std::nullopt) << ref;
  }
  // What the clipboard is offered: the published file or folder where it lies.
  EXPECT_EQ(LanLandingPathOfRef(d.directory, "lan-received:sub"), d.directory + "/sub");
}

TEST_F(LanLandingTest, ALinkPlacedInTheFolderIsNeverFollowed) {
  engine::LanDirectDestination d = Destination();
  Write(state_ + "/secret", "not for peers");
  std::filesystem::create_symlink(state_ + "/secret", d.directory + "/link");
  auto adopted = d.adopt(d.directory + "/link", false);
  ASSERT_TRUE(adopted);  // the name is plain; opening it is what refuses the link
  EXPECT_FALSE((*adopted)->Open(base::Context::Background()));
  EXPECT_EQ(eo_.resolve_file_ref("lan-received:link"), nullptr);
  EXPECT_EQ(LanLandingPathOfRef(d.directory, "lan-received:link"), std::nullopt);

  // The folder itself replaced by a link is no destination.
  std::filesystem::remove_all(d.directory);
  std::filesystem::create_directory(state_ + "/elsewhere");
  std::filesystem::create_directory_symlink(state_ + "/elsewhere", d.directory);
  EXPECT_FALSE(eo_.lan_direct_destination());
  ASSERT_TRUE(base::MkdirAll(state_ + "/elsewhere/sub", 0700));
  EXPECT_EQ(LanLandingPathOfRef(d.directory, "lan-received:sub"), std::nullopt);
}

TEST_F(LanLandingTest, AFolderListsItsTreeAndNoticesAChangeBeforeVerifying) {
  engine::LanDirectDestination d = Destination();
  const std::string root = d.directory + "/photos";
  ASSERT_TRUE(base::MkdirAll(root + "/2024", 0700));
  Write(root + "/a.jpg", "aaa");
  Write(root + "/2024/b.jpg", "bb");
  std::filesystem::create_symlink(state_, root + "/escape");

  auto adopted = d.adopt(root, true);
  ASSERT_TRUE(adopted);
  auto* folder = dynamic_cast<engine::DirectorySource*>(adopted->get());
  ASSERT_NE(folder, nullptr);
  auto opened = folder->Open(base::Context::Background());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->meta.size, 0);
  (void)opened->reader->Close();

  auto listing = folder->ReadDirectory(base::Context::Background());
  ASSERT_TRUE(listing);
  std::vector<std::string> paths;
  for (const engine::DirectoryEntry& e : listing->entries) {
    paths.push_back(e.path + (e.directory ? "/" : "=" + std::to_string(e.size)));
  }
  // Depth first in name order; the link is left out.
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "2024/", "2024/b.jpg=2", "a.jpg=3"}));
  EXPECT_EQ(ReadAll(*listing->entries[2].source), "bb");
  ASSERT_TRUE(listing->verify);
  EXPECT_TRUE(listing->verify(base::Context::Background()));

  Write(root + "/a.jpg", "changed");
  EXPECT_FALSE(listing->verify(base::Context::Background()));
}

}  // namespace
}  // namespace zuvi::daemon
