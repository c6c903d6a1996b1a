// The storage page's own groups over the scripted service.
#include "app/desktop/internal/desktopui/settings/storage.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/settings/settings_test_util.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "internal/localapi/errors.h"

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
