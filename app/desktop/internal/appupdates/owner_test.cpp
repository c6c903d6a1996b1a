#include <gtest/gtest.h>

#include <filesystem>

#include "app/desktop/internal/appupdates/appupdates.h"
#include "base/fs.h"
#include "platform/paths.h"
#include "platform/proc_control.h"

namespace zuvi::appupdates {
namespace {

class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"SNAP", "FLATPAK_ID", "APPIMAGE"}) {
      saved_.emplace_back(v, platform::GetEnv(v));
      ASSERT_TRUE(platform::UnsetEnv(v));
    }
    dir_ = base::UniqueName(::testing::TempDir() + "zuvi-owner-");
    ASSERT_TRUE(base::Mkdir(dir_, 0700));
    ASSERT_TRUE(base::Mkdir(dir_ + "/app", 0700));
    exe_ = dir_ + "/app/duvi-rererid";
    ASSERT_TRUE(base::AtomicReplace(exe_, "#!/bin/sh\n", 0700));
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_) {
      if (v.empty()) {
        (void)platform::UnsetEnv(k);
      } else {
        (void)platform::SetEnv(k, v);
      }
    }
    (void)base::RemoveAll(dir_);
  }
  void Put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::AtomicReplace(dir_ + "/app/" + name, text));
  }
  std::string Of(const std::string& path) { return Owner(base::Context::Background(), path); }

  std::vector<std::pair<std::string, std::string>> saved_;
  std::string dir_;
  std::string exe_;
};

TEST_F(OwnerTest, FilesBesideTheExecutableDecideInOrder) {
  EXPECT_EQ(Of(exe_), "direct");
  Put("install.json", "{}");
  EXPECT_EQ(Of(exe_), "Scoop");
  Put("portable.dat", "");
  EXPECT_EQ(Of(exe_), "portable archive");
  Put("update-owner", "direct\n");
  EXPECT_EQ(Of(exe_), "portable archive");
  Put("update-owner", "  \n\t");
  EXPECT_EQ(Of(exe_), "portable archive");
  Put("update-owner", "  winget \n");
  EXPECT_EQ(Of(exe_), "winget");
}

TEST_F(OwnerTest, TheEnvironmentWinsOverFiles) {
  Put("update-owner", "winget");
  ASSERT_TRUE(platform::SetEnv("APPIMAGE", "/x.AppImage"));
  EXPECT_EQ(Of(exe_), "AppImage");
  ASSERT_TRUE(platform::SetEnv("FLATPAK_ID", "app.zuvi"));
  EXPECT_EQ(Of(exe_), "Flatpak");
  ASSERT_TRUE(platform::SetEnv("SNAP", "/snap/zuvi"));
  EXPECT_EQ(Of(exe_), "Snap");
}

TEST_F(OwnerTest, ALinkIsJudgedByItsTarget) {
  Put("update-owner", "winget");
  ASSERT_TRUE(base::Mkdir(dir_ + "/bin", 0700));
  std::error_code ec;
  std::filesystem::create_symlink(exe_, dir_ + "/bin/duvi-rererid", ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(Of(dir_ + "/bin/duvi-rererid"), "winget");
  // A link that cannot be resolved: the directory of the path as given.
  std::filesystem::create_symlink(dir_ + "/missing", dir_ + "/bin/broken", ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/bin/portable.dat", ""));
  EXPECT_EQ(Of(dir_ + "/bin/broken"), "portable archive");
}

}  // namespace
}  // namespace zuvi::appupdates
