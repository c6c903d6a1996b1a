#include "internal/nativeboard/source_app.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "sourceapp/testing.h"

namespace zuvi::nativeboard {
namespace {

using sourceapp::testing::MakePng;

class SourceAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::testing::TempDir() + base::UniqueName("zuvi-sourceapp-");
    user_ = root_ + "/user";
    system_ = root_ + "/system";
    for (const std::string& d :
         {user_ + "/applications", system_ + "/applications/vendor",
          system_ + "/icons/hicolor/48x48/apps", system_ + "/icons/hicolor/128x128/apps",
          system_ + "/pixmaps", root_ + "/bin"}) {
      ASSERT_TRUE(base::MkdirAll(d));
    }
    exe_ = root_ + "/bin/myeditor";
    ASSERT_TRUE(base::AtomicReplace(exe_, "#!/bin/sh\n", 0700));
    dirs_ = {user_, system_};
    now_ = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    SetIconClockForTest([this] { return now_; });
  }
  void TearDown() override {
    SetIconClockForTest([] { return std::chrono::steady_clock::now(); });
    (void)base::RemoveAll(root_);
  }
  void Write(const std::string& path, std::string_view text) {
    ASSERT_TRUE(base::AtomicReplace(path, text));
  }
  void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(base::AtomicReplace(path, bytes));
  }

  std::string root_, user_, system_, exe_;
  std::vector<std::string> dirs_;
  std::chrono::steady_clock::time_point now_;
};

TEST_F(SourceAppTest, DesktopEntryByExecThenByFileName) {
  Write(system_ + "/applications/myeditor.desktop",
        "[Desktop Entry]\nType=Application\nName=By File Name\nIcon=byname\n");
  Write(system_ + "/applications/vendor/editor.desktop",
        "[Desktop Entry]\nName=My Editor\nExec=env A=1 \"" + exe_ +
            "\" %F\nIcon=myeditor\n[Desktop Action new]\nName=Not this one\n");
  std::optional<DesktopEntry> e = FindDesktopEntry(exe_, dirs_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "My Editor");
  EXPECT_EQ(e->icon, "myeditor");

  // A hidden entry is passed over; the file name match remains.
  Write(system_ + "/applications/vendor/editor.desktop",
        "[Desktop Entry]\nName=My Editor\nExec=" + exe_ + "\nHidden=true\n");
  e = FindDesktopEntry(exe_, dirs_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "By File Name");

  // A bare program name matches by the executable's file name; the user's folder comes first.
  Write(user_ + "/applications/mine.desktop", "[Desktop Entry]\nName=Mine\nExec=myeditor --x\n");
  e = FindDesktopEntry(exe_, dirs_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Mine");

  EXPECT_FALSE(FindDesktopEntry(root_ + "/bin/other", dirs_));
}

TEST_F(SourceAppTest, ThemeIconNearestSixtyFourAndSafeNames) {
  WriteBytes(system_ + "/icons/hicolor/48x48/apps/ed.png", MakePng(48, 48));
  WriteBytes(system_ + "/icons/hicolor/128x128/apps/ed.png", MakePng(128, 128));
  WriteBytes(system_ + "/pixmaps/pix.png", MakePng(32, 32));
  EXPECT_EQ(FindThemeIcon("ed", dirs_), system_ + "/icons/hicolor/128x128/apps/ed.png");
  EXPECT_EQ(FindThemeIcon("pix", dirs_), system_ + "/pixmaps/pix.png");
  EXPECT_EQ(FindThemeIcon(system_ + "/pixmaps/pix.png", dirs_), system_ + "/pixmaps/pix.png");
  EXPECT_EQ(FindThemeIcon("../../pixmaps/pix", dirs_), "");
  EXPECT_EQ(FindThemeIcon("missing", dirs_), "");
}

TEST_F(SourceAppTest, ApplicationRecordWithItsIcon) {
  Write(system_ + "/applications/ed.desktop",
        "[Desktop Entry]\nName=My Editor\nExec=" + exe_ + "\nIcon=ed\n");
  // A large icon is scaled to fit the record's limits.
  WriteBytes(system_ + "/icons/hicolor/128x128/apps/ed.png",
             MakePng(128, 128, PNG_FORMAT_RGBA, /*noisy=*/true));
  platform::clipboard::SourceApp owner;
  owner.exe_path = exe_;
  owner.name = "myeditor";
  std::optional<sourceapp::Application> app = ApplicationOf(owner, dirs_);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->platform, "linux");
  EXPECT_EQ(app->identifier, "myeditor");
  EXPECT_EQ(app->name, "My Editor");
  EXPECT_EQ(app->attribution, "clipboard_owner");
  ASSERT_FALSE(app->icon_png.empty());
  EXPECT_TRUE(sourceapp::ValidIcon(app->icon_png));
  EXPECT_TRUE(sourceapp::Validate(*app));

  // Without an executable path there is no record; without an entry the file name serves.
  owner.exe_path.clear();
  EXPECT_FALSE(ApplicationOf(owner, dirs_));
  owner.exe_path = root_ + "/bin/plain";
  app = ApplicationOf(owner, dirs_);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name, "plain");
  EXPECT_TRUE(app->icon_png.empty());
}

TEST_F(SourceAppTest, IconCacheFreshnessFailuresAndEviction) {
  std::vector<uint8_t> icon = MakePng(16, 16);
  int loads = 0;
  auto loader = [&] {
    ++loads;
    return std::optional<std::vector<uint8_t>>(icon);
  };
  EXPECT_EQ(CachedIcon("linux:/a", loader), icon);
  EXPECT_EQ(CachedIcon("linux:/a", loader), icon);
  EXPECT_EQ(loads, 1);
  now_ += kIconFresh - std::chrono::seconds(1);
  EXPECT_EQ(CachedIcon("linux:/a", loader), icon);
  EXPECT_EQ(loads, 1);
  now_ += std::chrono::seconds(1);  // stale now
  EXPECT_EQ(CachedIcon("linux:/a", loader), icon);
  EXPECT_EQ(loads, 2);

  // A failure, and an icon too large for a record, are both remembered as no icon.
  int failures = 0;
  auto failing = [&] {
    ++failures;
    return std::optional<std::vector<uint8_t>>();
  };
  EXPECT_FALSE(CachedIcon("linux:/none", failing));
  EXPECT_FALSE(CachedIcon("linux:/none", failing));
  EXPECT_EQ(failures, 1);
  std::vector<uint8_t> big = MakePng(128, 128, PNG_FORMAT_RGBA, /*noisy=*/true);
  ASSERT_GT(big.size(), sourceapp::kMaxIconBytes);
  EXPECT_FALSE(CachedIcon("linux:/big", [&] { return std::optional(big); }));

  // A full cache drops the entry stored earliest.
  SetIconClockForTest([this] { return now_; });
  for (size_t i = 0; i < kIconCacheEntries; ++i) {
    now_ += std::chrono::milliseconds(1);
    CachedIcon("linux:/e" + std::to_string(i), loader);
  }
  loads = 0;
  now_ += std::chrono::milliseconds(1);
  CachedIcon("linux:/new", loader);
  EXPECT_EQ(loads, 1);
  CachedIcon("linux:/e1", loader);  // still there
  EXPECT_EQ(loads, 1);
  CachedIcon("linux:/e0", loader);  // evicted
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace zuvi::nativeboard
