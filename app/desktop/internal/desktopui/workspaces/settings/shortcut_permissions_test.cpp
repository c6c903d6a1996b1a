#include "app/desktop/internal/desktopui/workspaces/settings/shortcut_permissions.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "base/sync.h"
#include "gui/clipboard.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;
namespace fs = std::filesystem;

class PermissionGroupTest : public testing::SettingsFixture {
 protected:
  void OpenPage(ShortcutPermissionActions actions) {
    SetShortcutPermissionActions(*state, std::move(actions));
    SettingsHooks hooks;
    hooks.shortcut_permission = ShortcutPermissionHook(state);
    hook = hooks.shortcut_permission;
    Open(config::Config{}, "quickPanel", std::move(hooks));
  }
  ShortcutPermissionActions Reading(std::string status) {
    answer = std::move(status);
    return {.read = [this](const base::Context&) -> base::Result<std::string> {
      ++reads;
      return answer;
    }};
  }
  void Settled() {
    ASSERT_TRUE(PumpUntil([&] { return !state->loading && !state->opening; }));
    Frame();
  }

  std::shared_ptr<ShortcutSettingsState> state = std::make_shared<ShortcutSettingsState>();
  PageHook hook;
  std::string answer;
  std::atomic<int> reads{0};
};

TEST_F(PermissionGroupTest, APlatformWithoutThePermissionSaysSo) {
  // This host's own answer (Linux has no such switch); an absent reader reads the same.
  for (bool with_reader : {true, false}) {
    SCOPED_TRACE(with_reader);
    state = std::make_shared<ShortcutSettingsState>();
    if (with_reader) {
      OpenPage(Reading("unsupported"));
    } else {
      OpenPage({});
    }
    Settled();
    EXPECT_EQ(state->status, "unsupported");
    EXPECT_TRUE(Shown("此平台没有此权限开关"));
    EXPECT_TRUE(Shown("当前平台无需 macOS 辅助功能权限开关。"));
    EXPECT_NE(Named(Role::kButton, "刷新权限状态"), nullptr);
    EXPECT_EQ(Named(Role::kButton, "打开系统设置"), nullptr);
    EXPECT_TRUE(v().toasts.items().empty());
    desk->Close();
    desk.reset();
  }
}

TEST_F(PermissionGroupTest, ReadsAsShownAndEveryFiveSeconds) {
  OpenPage(Reading("denied"));
  Settled();
  EXPECT_TRUE(Shown("未授权"));
  ASSERT_TRUE(hook.indicator(v()).has_value()) << "a denial marks the quick panel item";
  EXPECT_TRUE(Disabled(Role::kButton, "打开系统设置")) << "the host gave no opener";

  answer = "maybe";
  clock.Advance(5'001);
  Frame();
  Settled();
  EXPECT_EQ(reads.load(), 2);
  EXPECT_EQ(state->status, "unknown");
  EXPECT_TRUE(Shown("状态未知"));
  EXPECT_EQ(LastToast(), "权限状态读取失败，请重试。");
  EXPECT_FALSE(hook.indicator(v()).has_value());

  answer = "granted";
  Click(Role::kButton, "刷新权限状态");
  Settled();
  EXPECT_TRUE(Shown("已授权"));
}

TEST_F(PermissionGroupTest, AReadPastItsDeadlineIsUnknown) {
  OpenPage({.read = [](const base::Context& ctx) -> base::Result<std::string> {
    // Answers only once its deadline has passed.
    base::WaitGroup never;
    never.Add(1);
    (void)never.Wait(ctx);
    return std::string("granted");
  }});
  ASSERT_TRUE(state->loading);
  EXPECT_TRUE(Shown("正在读取权限状态…"));
  clock.Advance(kShortcutPermissionTimeoutMs + 1);
  Settled();
  EXPECT_EQ(state->status, "unknown");
  EXPECT_EQ(LastToast(), "权限状态读取失败，请重试。");
}

TEST_F(PermissionGroupTest, ANewInstallationDropsTheReadInFlight) {
  // The dropped read still runs after the new one settled, until the page closes and joins it:
  // what it waits on is its own, not this body's.
  auto release = std::make_shared<base::WaitGroup>();
  release->Add(1);
  OpenPage({.read = [release](const base::Context& ctx) -> base::Result<std::string> {
    ZUVI_RETURN_IF_ERROR(release->Wait(ctx));
    return std::string("denied");
  }});
  ASSERT_TRUE(state->loading);
  state->wayland.compositor = "sway";
  SetShortcutPermissionActions(*state, Reading("granted"));
  EXPECT_EQ(state->generation, 2u);
  EXPECT_EQ(state->wayland.compositor, "sway") << "the export state is carried over";
  release->Done();
  Frame();
  Settled();
  EXPECT_EQ(state->status, "granted");
  EXPECT_EQ(reads.load(), 1);
}

TEST_F(PermissionGroupTest, OpeningReportsItsOutcome) {
  std::atomic<int> opens{0};
  base::Status result;
  OpenPage({.read = [](const base::Context&) -> base::Result<std::string> {
              return std::string("denied");
            },
            .open = [&](const base::Context&) -> base::Status {
              ++opens;
              return result;
            }});
  Settled();
  Click(Role::kButton, "打开系统设置");
  Settled();
  EXPECT_EQ(LastToast(), "已请求打开系统设置。请完成授权后刷新状态。");
  result = base::Err("no settings program");
  Click(Role::kButton, "打开系统设置");
  Settled();
  EXPECT_EQ(LastToast(), "无法打开系统设置，请重试。");
  EXPECT_EQ(opens.load(), 2);
  EXPECT_EQ(v().toasts.items().size(), 1u) << "the outcome replaces the previous toast";
}

// ---- the Wayland export ----

class ExportTest : public testing::SettingsFixture {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zuvi-wayland-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    env = {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway.sock"}};
    Environment(dir.string());
  }
  void TearDown() override {
    testing::SettingsFixture::TearDown();
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  void Environment(std::string config_dir) {
    state->wayland.environment = {
        .env =
            [this](std::string_view name) {
              auto it = env.find(std::string(name));
              return it == env.end() ? std::string() : it->second;
            },
        .command =
            [] {
              return waylandbinds::CommandSpec{"/opt/zuvi/duvi-rererid", ""};
            },
        .config_dir = [config_dir] { return config_dir; },
    };
  }
  // The shortcuts page drawing only the export row, and the window's overlay after it.
  void OpenPage(config::Config cfg = {}) {
    SettingsHooks hooks;
    hooks.pages["shortcuts"] = {.draw = WaylandExportRowHook(state)};
    hooks.shortcut_permission = ShortcutPermissionHook(state);
    Open(cfg, "shortcuts", std::move(hooks));
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        desktopkit::Kit kit = desktopkit::For(false);
        HostToolbars bars;
        WorkspaceFrame frame{ui, v(), kit, false, 1, 1000, bars};
        layout = ws->Build(frame);
        ui.Column("main").Width(gui::Length::Px(880)).Children([&] {
          if (layout.content) layout.content();
        });
        overlay.draw(ui, v(), kit);
      });
    });
    Frame();
  }
  fs::path Managed() const { return dir / "zuvi" / "sway-binds.conf"; }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir;
  std::map<std::string, std::string> env;
  std::shared_ptr<ShortcutSettingsState> state = std::make_shared<ShortcutSettingsState>();
  Overlay overlay = WaylandShortcutsOverlay(state);
};

TEST_F(ExportTest, SwayWritesOnceAndRewritesOnlyAfterAChange) {
  OpenPage();
  EXPECT_TRUE(Shown("在 ~/.config/sway/config 中引入托管配置"));
  EXPECT_TRUE(Shown("Sway · 已同步"));
  ASSERT_TRUE(fs::exists(Managed()));
  std::string first = Read(Managed());
  EXPECT_NE(first.find("/opt/zuvi/duvi-rererid"), std::string::npos);

  // Drawing again without a change writes nothing, even when the file went meanwhile.
  fs::remove(Managed());
  Frame();
  EXPECT_FALSE(fs::exists(Managed()));

  config::Desktop changed = v().live->config.config.desktop;
  changed.shortcuts["global.showMainWindow"] = {"ctrl+alt+m"};
  SyncWaylandShortcutState(state->wayland, changed);
  ASSERT_TRUE(fs::exists(Managed()));
  EXPECT_NE(Read(Managed()), first);
  EXPECT_EQ(state->wayland.synced_path, Managed().string());

  Click(Role::kButton, "复制引用行");
  EXPECT_EQ(host.clipboard().Text(), waylandbinds::IncludeDirective("sway", Managed().string()));
  ASSERT_FALSE(v().toasts.items().empty());
  EXPECT_EQ(v().toasts.items().back().title, "已复制引用行");
}

TEST_F(ExportTest, TheSheetSwitchesToGenericCommands) {
  OpenPage();
  Click(Role::kButton, "配置详情");
  // Let the sheet finish its entrance.
  clock.Advance(500);
  Frame();
  EXPECT_TRUE(overlay.modal(v()));
  EXPECT_TRUE(Shown("Wayland 合成器快捷键配置"));
  EXPECT_TRUE(Shown("托管文件已自动同步：" + Managed().string()));
  EXPECT_NE(Named(Role::kToggleButton, "完整配置"), nullptr) << tree.Dump();
  fs::remove_all(dir / "zuvi");

  Click(Role::kComboBox, "合成器格式");
  Frame();
  host.Click(host.Center("generic"));
  Frame();
  clock.Advance(500);
  Frame();
  EXPECT_EQ(state->wayland.compositor, "generic");
  EXPECT_EQ(state->wayland.mode, "full");
  EXPECT_FALSE(fs::exists(dir / "zuvi")) << "generic commands are no file";
  EXPECT_EQ(Named(Role::kToggleButton, "完整配置"), nullptr) << "no mode to choose without include";
  EXPECT_TRUE(Shown("完整配置片段"));
  EXPECT_TRUE(Shown("将以下命令绑定到你的 Wayland 合成器快捷键配置中。"));

  // Picking another settings section closes the sheet.
  ws->Leave(v());
  EXPECT_FALSE(state->wayland.sheet_open);
}

TEST_F(ExportTest, AnUnwritableDirectoryShowsTheFailure) {
  // A configuration directory below a plain file can never be created, whoever runs the test.
  std::ofstream(dir / "file") << "x";
  Environment((dir / "file").string());
  OpenPage();
  EXPECT_TRUE(Shown("同步失败"));
  EXPECT_FALSE(state->wayland.sync_err.empty());
  EXPECT_TRUE(state->wayland.last_synced_key.empty()) << "tried again at the next drawing";
  Click(Role::kButton, "配置详情");
  Frame();
  EXPECT_TRUE(Shown("托管文件同步失败，请检查配置目录写入权限。"));
}

TEST_F(ExportTest, OnlyTwoStrokeBindingsLeaveANote) {
  config::Config cfg;
  cfg.desktop.quick_panel_shortcut = "";
  cfg.desktop.shortcuts["global.toggleFloatingStack"] = {"ctrl+k ctrl+j"};
  OpenPage(cfg);
  Click(Role::kButton, "配置详情");
  Frame();
  EXPECT_TRUE(Shown("已跳过两段式快捷键"));
}

TEST_F(ExportTest, OutsideAWaylandSessionThereIsNoExport) {
  env.clear();
  OpenPage();
  EXPECT_FALSE(Shown("Wayland 合成器配置"));
  state->wayland.sheet_open = true;
  Frame();
  EXPECT_FALSE(state->wayland.sheet_open) << "the sheet's flag is cleared every frame";
  EXPECT_FALSE(fs::exists(dir / "zuvi"));
}

TEST(CopyShortcutSnippet, BlankTextIsNotCopied) {
  base::ManualClock clock;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{400, 300}, 1}};
  ViewState v;
  host.SetView([&](gui::Ui& ui) {
    CopyShortcutSnippet(ui, v, " \n\t", "copied");
    CopyShortcutSnippet(ui, v, "", "copied");
  });
  host.Frame();
  EXPECT_FALSE(host.clipboard().Text().has_value());
  EXPECT_TRUE(v.toasts.items().empty());
}

}  // namespace
}  // namespace zuvi::desktopui::settings
