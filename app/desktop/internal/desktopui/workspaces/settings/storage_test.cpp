// The storage page's own groups over the scripted service.
#include "app/desktop/internal/desktopui/workspaces/settings/storage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "internal/localapi/errors.h"
#include "platform/paths.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

TEST(StorageLimitItemsTest, TheDefaultIsFourGiBAndAnOddValueIsAppended) {
  ViewState v;
  auto values = [](const std::vector<desktopkit::SelectItem>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.Value + "=" + it.Label);
    return out;
  };
  std::vector<std::string> four = {"1073741824=1 GiB", "2147483648=2 GiB",
                                   "4294967296=4 GiB（默认）", "8589934592=8 GiB"};
  EXPECT_EQ(values(StorageLimitItems(v, 0)), four);
  EXPECT_EQ(values(StorageLimitItems(v, 2147483648)), four);
  std::vector<std::string> odd = four;
  odd.push_back("3000000000=3000000000 B");
  EXPECT_EQ(values(StorageLimitItems(v, 3000000000)), odd);
}

class StoragePageTest : public testing::SettingsFixture {
 protected:
  bool Warned(std::string_view title) {
    for (const auto& t : v().toasts.items()) {
      if (t.title == title && t.options.ID == "storage-usage") return true;
    }
    return false;
  }
  bool Shows(std::string_view text) {
    return host.Accessibility().Dump().find(text) != std::string::npos;
  }
};

TEST_F(StoragePageTest, TheCacheUsageIsReadOnFirstLookAndKeptAfterAFailedRefresh) {
  api::FileCacheState cache;
  cache.stored_bytes = 5 << 20;
  cache.files = {{.id = "a", .held = true}, {.id = "b"}, {.id = "c", .held = true}};
  fake->SetFileCache(cache);
  Open(config::Config{}, "storage");
  ASSERT_TRUE(PumpUntil([&] {
    Frame();
    return Shows(HumanBytes(5 << 20));
  }));
  EXPECT_TRUE(Shows("使用中文件数"));
  fake->Fail("FileCache", api::NewError("down", "unavailable", 503));
  Click(Role::kButton, "刷新缓存用量");
  ASSERT_TRUE(
      PumpUntil([&] { return Warned("无法刷新缓存用量。请重试。 下方显示上次成功读取的用量。"); }));
  Frame();
  EXPECT_TRUE(Shows(HumanBytes(5 << 20)));
}

TEST_F(StoragePageTest, TheReceivedFolderIsTheSettingElseTheServicesElseTheDownloads) {
  const std::string downloads =
      (std::filesystem::path(platform::UserDownloadDir().value_or("Downloads")) / "Zuvi").string();
  struct Case {
    std::string setting, resolved;
    bool waits_for_restart;
    std::string shown;
  } cases[] = {
      {"/mnt/inbox", "/srv/resolved", false, "/mnt/inbox"},
      {"", "/srv/resolved", false, "/srv/resolved"},
      {"", "/srv/resolved", true, downloads},
      {"", "", false, downloads},
  };
  Open(config::Config{}, "storage");
  for (const Case& c : cases) {
    config::State& st = live().config;
    st.config.storage.inbox = c.setting;
    st.resolved_inbox = c.resolved;
    st.restart_required.clear();
    if (c.waits_for_restart) st.restart_required.push_back("storage.inbox");
    // The page edits a copy of the configuration taken when it opened: open it again.
    Pages(v()).sections.Value = "general";
    Frame();
    Pages(v()).sections.Value = "storage";
    Frame();
    Frame();
    EXPECT_TRUE(Shows(c.shown + "\n")) << c.shown << "\n" << host.Accessibility().Dump();
  }
}

// The page with its cache tiles, light and dark (pictures when ZUVI_SCREENSHOT_DIR is set).
class StoragePagePictureTest : public StoragePageTest,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(StoragePagePictureTest, ShowsTheCacheTiles) {
  dark = GetParam();
  api::FileCacheState cache;
  cache.stored_bytes = 5 << 20;
  cache.files = {{.id = "a", .held = true}, {.id = "b"}};
  fake->SetFileCache(cache);
  Open(config::Config{}, "storage");
  ASSERT_TRUE(PumpUntil([&] {
    Frame();
    return Shows(HumanBytes(5 << 20));
  }));
  Picture(dark ? "settings-storage-dark" : "settings-storage-light");
}

INSTANTIATE_TEST_SUITE_P(Looks, StoragePagePictureTest, ::testing::Bool());

TEST_F(StoragePageTest, TheBudgetIsSavedAndTheMigrationRowNeedsItsEntry) {
  Open(config::Config{}, "storage");
  EXPECT_FALSE(Shows("从 v1 迁移")) << "no migration entry: no row";
  Choose("应用存储上限", "8589934592");
  SettleSave();
  ASSERT_FALSE(Saved().empty());
  EXPECT_EQ(Saved().back().storage.max_bytes.bytes, 8589934592);

  int opened = 0;
  live().open_migration = [&] { ++opened; };
  Frame();
  Click(Role::kButton, "从 v1 迁移");
  EXPECT_EQ(opened, 1);
}

TEST_F(StoragePageTest, OpeningTheDataFolderReportsAFailure) {
  Open(config::Config{}, "storage",
       {.open_data_directory = [](const base::Context&) -> base::Status {
         return base::Err("data directory is unavailable");
       }});
  Click(Role::kButton, "打开数据目录");
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& t : v().toasts.items()) {
      if (t.options.ID == "storage-open") return true;
    }
    return false;
  }));
  Open(config::Config{}, "storage");
  EXPECT_TRUE(Disabled(Role::kButton, "打开数据目录"));
}

}  // namespace
}  // namespace zuvi::desktopui::settings
