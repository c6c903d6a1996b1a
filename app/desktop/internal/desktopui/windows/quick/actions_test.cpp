#include "app/desktop/internal/desktopui/windows/quick/actions.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/keyboard/strokes.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "app/desktop/internal/quickpanel/controller.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;
using ::zuvi::quickpanel::Controller;
using ::zuvi::quickpanel::Target;

class ActionsTest : public PanelFixture {
 protected:
  void SetUp() override {
    std::vector<api::HistoryItem> items = Items(12);
    items[1].tags = {"favorite"};
    items[2].kind = "image";
    items[2].parts = {{true, "image", "image/png", 10}};
    SetItems(items);
    Start();
    AttachController();
    ApplySearch(s());
    ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 12 && Idle(); }));
  }
  std::vector<std::string> Enabled() {
    std::vector<std::string> out;
    for (const PanelAction& a : Actions(s())) {
      if (a.enabled) out.push_back(a.id);
    }
    return out;
  }
};

TEST_F(ActionsTest, WithoutATargetTheMenuStartsOnCopyAndSkipsPasting) {
  system->OpenWithTarget(Target{});
  DrainUI();
  OpenActions(s());
  EXPECT_EQ(Actions(s())[static_cast<size_t>(s().cursor)].id, "copy");
  Navigate(s(), false);
  EXPECT_EQ(Actions(s())[static_cast<size_t>(s().cursor)].id, "settings");
  Navigate(s(), true);
  EXPECT_EQ(Actions(s())[static_cast<size_t>(s().cursor)].id, "copy");
  Navigate(s(), true);
  EXPECT_EQ(Actions(s())[static_cast<size_t>(s().cursor)].id, "enter_multi");
}

TEST_F(ActionsTest, WhatTheMenuOffersForEachEntry) {
  system->OpenWithTarget(Target{.ID = 7});
  struct Case {
    int row;
    std::vector<std::string> enabled;
    std::string favorite_label;
  };
  const std::vector<Case> cases = {
      {0,
       {"paste", "plain", "keep", "copy", "enter_multi", "favorite", "delete", "main", "settings"},
       "收藏"},
      {1,
       {"paste", "plain", "keep", "copy", "enter_multi", "favorite", "delete", "main", "settings"},
       "取消收藏"},
      {2,
       {"paste", "keep", "copy", "enter_multi", "favorite", "delete", "main", "settings"},
       "收藏"},
  };
  for (const Case& c : cases) {
    s().selected = c.row;
    EXPECT_EQ(Enabled(), c.enabled) << c.row;
    EXPECT_EQ(Actions(s())[5].label, c.favorite_label) << c.row;
  }
  std::vector<PanelAction> list = Actions(s());
  EXPECT_EQ(list[2].shortcut, "Ctrl+⏎");
  EXPECT_EQ(list[5].shortcut, "Ctrl+Shift+F");

  s().multi_mode = true;
  EXPECT_EQ(Enabled(),
            (std::vector<std::string>{"start_stack", "toggle_stack_mode", "exit_multi"}));
  s().multi_ids = {"h0", "h3"};
  EXPECT_EQ(Enabled(), (std::vector<std::string>{"start_stack", "toggle_stack_mode",
                                                 "reverse_multi", "clear_multi", "exit_multi"}))
      << "no merge without a merger";
  s().merge_start = [](PanelState&, bool, bool) {};
  EXPECT_EQ(Enabled(), (std::vector<std::string>{"merge_paste", "merge_copy", "start_stack",
                                                 "toggle_stack_mode", "reverse_multi",
                                                 "clear_multi", "exit_multi"}));
}

TEST_F(ActionsTest, EnterPastesTheRowUnderThePointer) {
  system->OpenWithTarget(Target{.ID = 7});
  s().selected = 2;
  s().hovered = 5;
  s().keyboard = false;
  s().paste_failure = "earlier";
  RunAction(s(), "paste");
  EXPECT_EQ(s().paste_failure, "");
  DrainUI();
  EXPECT_EQ(clipboard->applied, std::vector<std::string>{"h5"});
  EXPECT_EQ(platform->pasted, std::vector<uint64_t>{7});
  EXPECT_EQ(system->Message(), "已发送粘贴指令");
}

TEST_F(ActionsTest, RestoreRefusals) {
  system->OpenWithTarget(Target{.ID = 7});
  struct Case {
    std::string name;
    int row;
    bool debounce;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"while the query debounce is armed", 0, true, false},
      {"plain text of a picture", 2, false, true},
  };
  for (const Case& c : cases) {
    s().selected = c.row;
    s().query_due = c.debounce ? clock.Now() + 100 : 0;
    Restore(s(), true, c.plain, false);
    DrainUI();
    EXPECT_TRUE(clipboard->applied.empty()) << c.name;
  }
  s().query_due = 0;
  s().selected = 3;
  Restore(s(), true, true, false);
  DrainUI();
  EXPECT_EQ(clipboard->applied, std::vector<std::string>{"h3 plain"});
}

TEST_F(ActionsTest, HostAndItemActions) {
  s().selected = 4;
  RunAction(s(), "delete");
  ASSERT_TRUE(FrameUntil([&] { return fake->calls("DeleteHistory") == 1 && !v().live->busy; }));
  RunAction(s(), "settings");
  EXPECT_EQ(routes, std::vector<std::string>{"settings"});
  EXPECT_FALSE(s().visible);
  EXPECT_EQ(shown, std::vector<bool>{false});
}

TEST_F(ActionsTest, PluginActionsPlacedInThePanelShowForTheKindsTheyAcceptAndRun) {
  const std::vector<api::Action> actions = {
      {.key = "clean",
       .plugin_id = "demo.links",
       .title = "Clean link",
       .accepts = {"text"},
       .placements = {"cue", "quick_panel"},
       .post_actions = {"copy"}},
      {.key = "menu_only",
       .title = "Menu only",
       .accepts = {"text", "image"},
       .placements = {"history.item_menu", "history.context_menu"}},
      {.key = "shrink", .title = "Shrink", .accepts = {"image"}, .placements = {"quick_panel"}},
  };
  fake->SetActions(actions);
  v().live->actions = actions;
  auto plugin_rows = [&] {
    std::vector<std::string> ids;
    for (const PanelAction& a : Actions(s())) {
      if (a.id.starts_with("action:")) ids.push_back(a.id + (a.enabled ? "" : " disabled"));
    }
    return ids;
  };
  s().selected = 0;
  EXPECT_EQ(plugin_rows(), std::vector<std::string>{"action:clean"});
  EXPECT_EQ(Actions(s()).back().label, "Clean link");
  s().selected = 2;
  EXPECT_EQ(plugin_rows(), std::vector<std::string>{"action:shrink"});
  s().multi_mode = true;
  EXPECT_EQ(plugin_rows(), std::vector<std::string>{}) << "the multi-selection's menu has none";
  s().multi_mode = false;

  s().selected = 0;
  OpenActions(s());
  RunAction(s(), "action:clean");
  EXPECT_TRUE(s().menu.empty());
  ASSERT_TRUE(FrameUntil([&] { return !v().live->busy && !s().plugin_action_running; }));
  std::vector<std::string> log = fake->log();
  EXPECT_NE(std::ranges::find(log, "action h0 clean apply"), log.end()) << "its result is copied";

  // What each outcome leaves in the failure line and in the panel's action results.
  struct Case {
    std::string name;
    bool applied;
    bool fails;
    std::string failure_prefix;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"copied", true, false, "", "plugin_action succeeded none"},
      {"not put on the clipboard", false, false, "已保存到历史，但未能写入剪贴板。",
       "plugin_action failed clipboard"},
      {"failed on the service", true, true, "「Clean link」执行失败：",
       "plugin_action failed internal"},
  };
  for (const Case& c : cases) {
    api::ActionOutput out;
    out.applied = c.applied;
    fake->SetActionOutput(out);
    if (c.fails) fake->Fail("ExecuteAction", base::Error("plugin crashed"));
    action_results.clear();
    RunAction(s(), "action:clean");
    ASSERT_TRUE(FrameUntil([&] { return !v().live->busy && !s().plugin_action_running; }))
        << c.name;
    if (c.failure_prefix.empty()) {
      EXPECT_EQ(s().paste_failure, "") << c.name;
    } else {
      EXPECT_TRUE(s().paste_failure.starts_with(c.failure_prefix))
          << c.name << ": " << s().paste_failure;
    }
    EXPECT_EQ(action_results, std::vector<std::string>{c.result}) << c.name;
    for (const auto& t : v().toasts.items()) EXPECT_NE(t.id, "action-run") << c.name;
  }
}

TEST_F(ActionsTest, TheFavoritesToggleNamesItsKeysInItsTooltip) {
  EXPECT_EQ(FavoritesToggleTooltip(s()), "仅看已收藏 (Ctrl+F)");
  v().live->config.config.desktop.shortcuts = {{"quickPanel.favoritesFilter", {"mod+shift+l"}}};
  EXPECT_EQ(FavoritesToggleTooltip(s()), "仅看已收藏 (Ctrl+Shift+L)");
  v().live->config.config.desktop.shortcuts = {{"quickPanel.favoritesFilter", {}}};
  EXPECT_EQ(FavoritesToggleTooltip(s()), "仅看已收藏") << "no keys, no brackets";
}

TEST(ShortcutHintTest, ShowsTheBindingsInForce) {
  struct Case {
    std::string name;
    desktopkeys::Overrides overrides;
    std::string id, want;
  };
  const std::vector<Case> cases = {
      {"the default", {}, "quickPanel.favorite", "Ctrl+Shift+F"},
      {"configured, two strokes and two bindings",
       {{"quickPanel.favorite", {"mod+k", "ctrl+x ctrl+y"}}},
       "quickPanel.favorite",
       "Ctrl+K / Ctrl+X Ctrl+Y"},
      {"configured empty", {{"quickPanel.favorite", {}}}, "quickPanel.favorite", ""},
      {"no such action", {}, "quickPanel.none", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyboard::ShortcutHint(c.overrides, c.id), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
