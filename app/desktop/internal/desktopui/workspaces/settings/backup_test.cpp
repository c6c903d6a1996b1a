// The preferences backup group as a user drives it, over fake file actions.
#include "app/desktop/internal/desktopui/workspaces/settings/backup.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

TEST(BackupDisplayValueTest, ValuesShowAsTheUserKnowsThem) {
  ViewState v;
  struct Case {
    std::string key, json, want;
  } cases[] = {
      {"sync.enabled", "true", "开启"},
      {"sync.files", "false", "关闭"},
      {"history.max_items", "0", "无限制"},
      {"history.max_items", "500", "500 条"},
      {"history.retention_days", "0", "无限制"},
      {"history.retention_days", "30", "30 天"},
      {"sync.cross_network_file_max_bytes", "0", "禁用（0）"},
      {"storage.max_bytes", "0", "4 GiB（默认）"},
      {"storage.max_bytes", "2147483648", HumanBytes(2147483648)},
      {"desktop.tray_icon", "\"cat\"", "白猫"},
      {"desktop.tray_icon", "\"glyph\"", "双卡片"},
      {"desktop.color_mode", "\"dark\"", "深色"},
      {"desktop.mode", "\"lightweight\"", "轻量模式"},
      {"desktop.update_channel", "\"alpha\"", "内测版"},
      {"desktop.language", "\"pt-BR\"", "pt-BR"},
      {"logging.level", "\"debug\"", "debug"},
  };
  for (const Case& c : cases) EXPECT_EQ(BackupDisplayValue(v, c.key, c.json), c.want) << c.key;
}

// File actions that answer as the test sets them and remember what they were given.
struct FakeFiles {
  std::mutex mu;
  std::string exported, path = "/tmp/prefs.json";
  std::optional<std::string> read;
  std::optional<base::Error> error;
  BackupActions Actions() {
    return {
        .export_file = [this](const base::Context&, const std::string&,
                              const std::string& bytes) -> base::Result<std::string> {
          std::lock_guard<std::mutex> l(mu);
          if (error) return std::unexpected(*error);
          exported = bytes;
          return path;
        },
        .read_file = [this](const base::Context&,
                            const std::string&) -> base::Result<std::optional<std::string>> {
          std::lock_guard<std::mutex> l(mu);
          if (error) return std::unexpected(*error);
          return read;
        },
    };
  }
};

class BackupPageTest : public testing::SettingsFixture {
 protected:
  void OpenStorage(config::Config cfg = {}) { Open(cfg, "storage", {.backup = files.Actions()}); }
  bool ToastShows(std::string_view title) {
    for (const auto& t : v().toasts.items()) {
      if (t.title == title && t.options.ID == kBackupToastID) return true;
    }
    return false;
  }
  void PressAndWait(std::string_view button, std::string_view toast) {
    Click(Role::kButton, button);
    ASSERT_TRUE(PumpUntil([&] { return ToastShows(toast); })) << toast;
    Frame();
  }
  std::string BackupOf(config::Config cfg) {
    base::Result<std::string> b = EncodePortableSettings(cfg);
    EXPECT_TRUE(b.has_value());
    return b ? *b : "";
  }
  FakeFiles files;
};

TEST_F(BackupPageTest, ExportWritesTheEncodedPreferencesAndReportsThePath) {
  OpenStorage();
  PressAndWait("导出配置", "配置已导出");
  EXPECT_EQ(files.exported, BackupOf(live().config.config));
  files.path.clear();  // the dialog was cancelled
  PressAndWait("导出配置", "已取消导出。");
  files.error = base::Error("no dialog");
  PressAndWait("导出配置", "配置文件操作失败。请重试。");
  EXPECT_FALSE(Disabled(Role::kButton, "导出配置"));
}

TEST_F(BackupPageTest, WithoutHostActionsTheButtonsAreOff) {
  Open(config::Config{}, "storage");
  EXPECT_TRUE(Disabled(Role::kButton, "导出配置"));
  EXPECT_TRUE(Disabled(Role::kButton, "导入配置"));
}

TEST_F(BackupPageTest, AnIdenticalBackupPreviewsNoChangeAndCannotBeApplied) {
  OpenStorage();
  files.read = BackupOf(live().config.config);
  PressAndWait("导入配置", "备份与当前可移动设置相同。");
  EXPECT_NE(host.Accessibility().Dump().find("0 项变更"), std::string::npos);
  EXPECT_TRUE(Disabled(Role::kButton, "应用导入"));
  files.read = "{\"format\": \"zuvi-portable-preferences\"}";
  PressAndWait("导入配置", "无法导入此配置备份。请检查格式、版本和设置值。");
  EXPECT_EQ(Named(Role::kButton, "应用导入"), nullptr);
}

TEST_F(BackupPageTest, AConfirmedImportSavesAgainstThePreviewedRevision) {
  OpenStorage();
  config::Config changed = live().config.config;
  changed.desktop.system_window_frame = !changed.desktop.system_window_frame;
  changed.history.retention_days = 30;
  files.read = BackupOf(changed);
  Click(Role::kButton, "导入配置");
  ASSERT_TRUE(PumpUntil([&] {
    Frame();
    return Named(Role::kButton, "应用导入") != nullptr;
  }));
  std::string tree = host.Accessibility().Dump();
  EXPECT_NE(tree.find("2 项变更"), std::string::npos);
  EXPECT_NE(tree.find("需重启"), std::string::npos);
  size_t saves = fake->saved_toml().size();
  Click(Role::kButton, "应用导入");
  Frame();
  Click(Role::kButton, "确认导入");
  SettleSave();
  ASSERT_EQ(fake->saved_toml().size(), saves + 1);
  config::Config saved = Saved().back();
  EXPECT_EQ(saved.desktop.system_window_frame, changed.desktop.system_window_frame);
  EXPECT_EQ(saved.history.retention_days, 30);
  ASSERT_TRUE(PumpUntil([&] { return ToastShows("配置已导入。请检查需要重启的设置。"); }));
}

TEST_F(BackupPageTest, APreviewOfAnOlderRevisionIsNotSaved) {
  OpenStorage();
  config::Config changed = live().config.config;
  changed.history.retention_days = 30;
  files.read = BackupOf(changed);
  Click(Role::kButton, "导入配置");
  ASSERT_TRUE(PumpUntil([&] {
    Frame();
    return Named(Role::kButton, "应用导入") != nullptr;
  }));
  live().config.revision = "changed elsewhere";
  size_t saves = fake->saved_toml().size();
  Click(Role::kButton, "应用导入");
  Frame();
  Click(Role::kButton, "确认导入");
  Frame();
  EXPECT_TRUE(ToastShows("设置已更改。请重新选择备份并检查预览。"));
  EXPECT_EQ(fake->saved_toml().size(), saves);
  EXPECT_NE(Named(Role::kButton, "应用导入"), nullptr);  // the preview stays on screen
}

}  // namespace
}  // namespace zuvi::desktopui::settings
