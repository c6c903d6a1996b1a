// The edit cycle over the scripted service: the working copy, one save per frame, busy drops.
#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

class EditCycleTest : public testing::SettingsFixture {};

TEST_F(EditCycleTest, TwoEditsInOneFrameMakeOneSave) {
  config::Config cfg;
  cfg.sync.automatic = true;
  cfg.sync.files = true;
  Open(cfg, "sync");
  QueueClick(Role::kSwitch, "自动同步");
  QueueClick(Role::kSwitch, "同步文件");
  Frame();
  SettleSave();
  std::vector<config::Config> saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].sync.automatic);
  EXPECT_FALSE(saved[0].sync.files);
  EXPECT_EQ(fake->log().back(), "save r1");
  EXPECT_FALSE(live().config.config.sync.files);
}

TEST_F(EditCycleTest, AChangeWhileBusyIsDroppedAndTheLiveValueShowsAgain) {
  Open(config::Config{}, "sync");
  fake->Hold("SaveConfig");
  Toggle("自动同步");
  ASSERT_TRUE(live().busy);
  EXPECT_FALSE(SwitchOn("自动同步")) << "taken at once";
  Toggle("同步文件");
  Frame();
  EXPECT_TRUE(SwitchOn("同步文件")) << "the dropped toggle shows the live value";
  EXPECT_TRUE(live().config.config.sync.files);
  clock.Advance(200);
  Frame();
  EXPECT_TRUE(Disabled(Role::kSwitch, "同步文件")) << "a long save shows busy";
  fake->Release("SaveConfig");
  SettleSave();
  EXPECT_EQ(Saved().size(), 1u);
  EXPECT_TRUE(live().config.config.sync.files);
}

TEST_F(EditCycleTest, RowsFollowTheMasterSwitchInTheSameFrame) {
  Open(config::Config{}, "sync");
  EXPECT_FALSE(Dimmed("automatic"));
  Toggle("启用同步");
  for (const char* key : {"automatic", "lan-direct", "restore", "files", "directoryAutomatic"}) {
    EXPECT_TRUE(Dimmed(key)) << key;
  }
  EXPECT_FALSE(Dimmed("enabled"));
  SettleSave();
  Toggle("自动同步");
  SettleSave();
  std::vector<config::Config> saved = Saved();
  ASSERT_EQ(saved.size(), 2u) << "a dimmed switch still saves";
  EXPECT_FALSE(saved[1].sync.enabled);
  EXPECT_FALSE(saved[1].sync.automatic);
}

TEST_F(EditCycleTest, LoadingLineBeforeTheFirstData) {
  fake->Hold("QueryHistory");
  Start();
  ws = NewSettingsWorkspace({});
  Pages(v()).sections.Value = "sync";
  host.SetView([this](gui::Ui& ui) {
    ui.Root().Children([&] {
      desktopkit::Kit kit = desktopkit::For(false);
      HostToolbars bars;
      WorkspaceFrame frame{ui, v(), kit, false, 1, 1000, bars};
      layout = ws->Build(frame);
      layout.content();
    });
  });
  host.Frame();
  tree = host.Accessibility();
  EXPECT_NE(tree.Dump().find("正在读取设置…"), std::string::npos) << tree.Dump();
  EXPECT_EQ(Named(Role::kSwitch, "启用同步"), nullptr);
  fake->Release("QueryHistory");
}

TEST_F(EditCycleTest, PickingASectionLeavesTheOldPageAndHidesTheCompactSidebar) {
  SettingsHooks hooks;
  int left = 0;
  hooks.pages["shortcuts"] = {.draw = [](PageFrame& f) { f.ui.Text("recorder", "recorder"); },
                              .on_leave = [&](ViewState&) { ++left; }};
  Open(config::Config{}, "shortcuts", std::move(hooks));
  EXPECT_EQ(layout.props.Title, "快捷键");
  EXPECT_TRUE(host.Bounds("recorder").has_value());
  v().compact = true;
  Click(Role::kListItem, "同步");
  Frame();
  EXPECT_EQ(Pages(v()).sections.Value, "sync");
  EXPECT_EQ(left, 1);
  EXPECT_TRUE(v().sidebar_hidden);
  EXPECT_EQ(layout.props.Title, "同步");
}

TEST_F(EditCycleTest, UnknownSelectionShowsTheUnavailableCard) {
  Open(config::Config{}, "diagnostics");
  tree = host.Accessibility();
  EXPECT_NE(tree.Dump().find("此设置暂不可用"), std::string::npos);
  EXPECT_EQ(layout.props.Title, "通用");
  EXPECT_FALSE(ws->Mark(v()).indicator.has_value());
  EXPECT_EQ(ws->Page(), "settings");
}

// The settings take the routes "settings" (the quick panel's section) and
// "settings:notifications", nothing else of theirs; every switch to them lands on a section.
TEST(SettingsWorkspace, TakesItsRoutesAndLandsOnASection) {
  std::unique_ptr<Workspace> ws = NewSettingsWorkspace({});
  struct Case {
    const char* route;
    std::optional<std::string_view> target;
    const char* section;  // after the route; null: not taken
  } cases[] = {
      {"settings", "", "quickPanel"},
      {"settings:notifications", "notifications", "notifications"},
      {"settings:", std::nullopt, nullptr},
      {"settings:sync", std::nullopt, nullptr},
      {"settingsx", std::nullopt, nullptr},
      {"devices", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    ViewState v;
    Pages(v).sections.Value = "storage";
    std::optional<std::string_view> target = ws->RouteTarget(c.route);
    EXPECT_EQ(target, c.target) << c.route;
    if (!target) continue;
    ws->Route(v, *target);
    EXPECT_EQ(Pages(v).sections.Value, c.section) << c.route;
  }

  ViewState v;
  for (const char* value : {"", "plugins"}) {
    Pages(v).sections.Value = value;
    ws->Switching(v, "audit");
    EXPECT_EQ(Pages(v).sections.Value, value) << "a switch elsewhere leaves it";
    ws->Switching(v, "settings");
    EXPECT_EQ(Pages(v).sections.Value, "general")
        << "the plugins section is not a settings section";
  }
  Pages(v).sections.Value = "storage";
  ws->Switching(v, "settings");
  EXPECT_EQ(Pages(v).sections.Value, "storage");
  EXPECT_TRUE(ws->Place().aside);
}

}  // namespace
}  // namespace zuvi::desktopui::settings
