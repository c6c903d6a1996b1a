#include <gtest/gtest.h>

#include <map>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/settings/shortcuteditor/page.h"
#include "app/desktop/internal/desktopui/workspaces/settings/shortcuteditor/recorder.h"

namespace zuvi::desktopui::shortcuteditor {
namespace {

using gui::KeyCode;
using Bindings = std::vector<std::string>;

TEST(ShortcutMergeTest, PutsTheBindingInPlaceAndDropsPhysicalDuplicates) {
  struct Case {
    Bindings list;
    int index;
    std::string binding;
    Bindings want;
  } cases[] = {
      {{"mod+equal", "mod+shift+equal"}, 1, "ctrl+equal", {"mod+equal"}},
      {{"mod+equal", "mod+shift+equal"}, 0, "ctrl+k", {"ctrl+k", "mod+shift+equal"}},
      {{"mod+1"}, -1, "ctrl+2", {"mod+1", "ctrl+2"}},
      {{"mod+1"}, 5, "ctrl+2", {"mod+1", "ctrl+2"}},
      {{}, -1, "ctrl+k ctrl+c", {"ctrl+k ctrl+c"}},
      {{"not a key!", "not a key!"}, -1, "f", {"not a key!", "f"}},
  };
  for (const Case& c : cases) {
    Bindings before = c.list;
    EXPECT_EQ(MergeShortcutBinding(c.list, c.index, c.binding), c.want) << c.binding;
    EXPECT_EQ(c.list, before);
  }
}

TEST(ShortcutRecorderTest, KeysRecordUpToTwoStrokesAndControlKeysSteer) {
  Recorder r{.id = "clipboard.favorite", .index = 0};
  auto press = [&](KeyCode key, uint8_t mods = gui::kModNone, bool repeat = false) {
    return HandleShortcutRecordInput(r, {.key = key, .mods = mods, .repeat = repeat});
  };
  EXPECT_FALSE(press(KeyCode::kTab));
  EXPECT_FALSE(press(KeyCode::kTab, gui::kModShift));
  EXPECT_TRUE(press(KeyCode::kK, gui::kModCtrl));
  EXPECT_TRUE(press(KeyCode::kK, gui::kModCtrl, true));  // a repeat is swallowed
  EXPECT_EQ(r.value, "ctrl+k");
  r.error = "old";
  EXPECT_TRUE(press(KeyCode::kC, gui::kModCtrl));
  EXPECT_EQ(r.value, "ctrl+k ctrl+c");
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(press(KeyCode::kX));  // a third stroke starts over
  EXPECT_EQ(r.value, "x");
  EXPECT_TRUE(press(KeyCode::kEnter, gui::kModCtrl));  // recorded, not a confirmation
  EXPECT_FALSE(r.confirm);
  EXPECT_EQ(r.value, "x ctrl+enter");
  EXPECT_TRUE(press(KeyCode::kEnter));
  EXPECT_TRUE(r.confirm);
  EXPECT_TRUE(press(KeyCode::kEscape));
  EXPECT_FALSE(r.open());
}

class ShortcutPageTest : public settings::testing::SettingsFixture {
 protected:
  void OpenPage(config::Config cfg = {}) {
    Open(cfg, "shortcuts", {.pages = {{"shortcuts", ShortcutEditorPage()}}});
  }
  config::Config LastSaved() {
    std::vector<config::Config> saved = Saved();
    EXPECT_FALSE(saved.empty());
    return saved.empty() ? config::Config{} : saved.back();
  }
  void RecordOnChip(std::string_view chip_label, std::initializer_list<gui::KeyPress> keys) {
    Click(gui::Role::kButton, std::string("录制快捷键 ") + std::string(chip_label));
    Frame();  // the popover is placed once its size is known
    for (const gui::KeyPress& k : keys) host.PressKey(k.key, k.mods);
    host.PressKey(KeyCode::kEnter);
    Frame();
    Frame();
  }
  // How many buttons are named name.
  size_t Count(std::string_view name) {
    size_t n = 0;
    for (const gui::AccessibleNode& node : host.Accessibility().nodes) {
      n += node.role == gui::Role::kButton && node.name == name ? 1 : 0;
    }
    return n;
  }
  // Clicks the first button named name that comes after the button named after.
  void ClickAfter(std::string_view after, std::string_view name) {
    tree = host.Accessibility();
    bool seen = false;
    for (const gui::AccessibleNode& node : tree.nodes) {
      if (node.role != gui::Role::kButton) continue;
      if (seen && node.name == name) {
        host.Click(CenterOf(&node));
        Frame();
        return;
      }
      seen |= node.name == after;
    }
    ADD_FAILURE() << "no " << name << " after " << after << "\n" << tree.Dump();
  }
};

TEST_F(ShortcutPageTest, RecordingOverTheFirstOfTwoDefaultsKeepsTheSecond) {
  OpenPage();
  RecordOnChip("Ctrl+=", {{.key = KeyCode::kJ, .mods = gui::kModCtrl}});
  SettleSave();
  config::Config saved = LastSaved();
  EXPECT_EQ(saved.desktop.shortcuts["global.zoomIn"], (Bindings{"ctrl+j", "mod+shift+equal"}));
  EXPECT_EQ(saved.desktop.shortcuts.size(), 1u);
}

TEST_F(ShortcutPageTest, AConflictStaysInTheRecorderAndSavesNothing) {
  OpenPage();
  size_t saves = fake->saved_toml().size();
  // Ctrl+1 opens all history in the main window; a global binding may not share it. The first
  // "关闭" chip is the main window's global shortcut, which has no default.
  RecordOnChip("关闭", {{.key = KeyCode::k1, .mods = gui::kModCtrl}});
  EXPECT_NE(host.Accessibility().Dump().find("此快捷键与现有绑定冲突。"), std::string::npos);
  EXPECT_NE(Named(gui::Role::kDialog, "录制快捷键"), nullptr);
  EXPECT_EQ(fake->saved_toml().size(), saves);
  // Escape leaves without a change.
  host.PressKey(KeyCode::kEscape);
  Frame();
  Frame();
  EXPECT_EQ(Named(gui::Role::kDialog, "录制快捷键"), nullptr);
  EXPECT_EQ(fake->saved_toml().size(), saves);
}

// A key no shortcut can hold (Pause, Menu, Print, a keypad key: keys the window has no name for)
// is refused with its reason rather than without a word; a modifier going down, the start of a
// combination, says nothing; the next key recorded clears the reason.
TEST_F(ShortcutPageTest, AKeyThatCannotBeBoundIsRefusedWithItsReason) {
  OpenPage();
  const auto says = [&] {
    return host.Accessibility().Dump().find(kUnbindableKeyText) != std::string::npos;
  };
  Click(gui::Role::kButton, "录制快捷键 Ctrl+=");
  Frame();
  host.PressKey(KeyCode::kUnknown, gui::kModCtrl);  // Ctrl going down
  Frame();
  EXPECT_FALSE(says());
  host.PressKey(KeyCode::kUnknown);  // Pause
  Frame();
  EXPECT_TRUE(says()) << host.Accessibility().Dump();
  EXPECT_NE(Named(gui::Role::kDialog, "录制快捷键"), nullptr) << "the recorder stays open";
  host.PressKey(KeyCode::kJ, gui::kModCtrl);
  Frame();
  EXPECT_FALSE(says());
  host.PressKey(KeyCode::kEnter);
  Frame();
  Frame();
  SettleSave();
  EXPECT_EQ(LastSaved().desktop.shortcuts["global.zoomIn"],
            (Bindings{"ctrl+j", "mod+shift+equal"}));
}

TEST_F(ShortcutPageTest, AConflictFromTheRowMenuIsAWarningToast) {
  config::Config cfg;
  // Cleared, the global toggle gives its Ctrl+Alt+C to nobody; reset would bring back a default
  // that now collides with the main window's binding of the same keys.
  cfg.desktop.shortcuts["global.toggleFloatingStack"] = {};
  cfg.desktop.shortcuts["nav.settings"] = {"ctrl+alt+c"};
  OpenPage(cfg);
  size_t saves = fake->saved_toml().size();
  Recorder none;
  config::Config copy = cfg;
  EXPECT_FALSE(ApplyShortcut(v(), none, copy, "global.toggleFloatingStack", std::nullopt));
  EXPECT_EQ(copy.desktop.shortcuts, cfg.desktop.shortcuts);
  EXPECT_EQ(live().message, "此快捷键与现有绑定冲突。");
  bool toast = false;
  for (const auto& t : v().toasts.items()) toast |= t.options.ID == kConflictToastID;
  EXPECT_TRUE(toast);
  EXPECT_EQ(fake->saved_toml().size(), saves);
}

TEST_F(ShortcutPageTest, RemovingTheLastBindingShowsCloseAndResetBringsDefaultsBack) {
  config::Config cfg;
  cfg.desktop.shortcuts["clipboard.favorite"] = {"f"};
  OpenPage(cfg);
  Click(gui::Role::kButton, "录制快捷键 F");
  Frame();
  Click(gui::Role::kButton, "移除");
  SettleSave();
  EXPECT_EQ(LastSaved().desktop.shortcuts["clipboard.favorite"], Bindings{});
  EXPECT_NE(Named(gui::Role::kButton, "录制快捷键 关闭"), nullptr);
  EXPECT_FALSE(Disabled(gui::Role::kButton, "全部恢复默认"));
  Click(gui::Role::kButton, "全部恢复默认");
  SettleSave();
  EXPECT_TRUE(LastSaved().desktop.shortcuts.empty());
  EXPECT_TRUE(Disabled(gui::Role::kButton, "全部恢复默认"));
}

TEST_F(ShortcutPageTest, TheRowMenuClearsAndResetsItsAction) {
  OpenPage();
  // The first row's menu: the quick panel's global shortcut, Ctrl+Alt+V by default.
  auto pick = [&](std::string_view entry) {
    Click(gui::Role::kButton, "更多操作");
    Frame();
    Click(gui::Role::kMenuItem, entry);
    SettleSave();
    clock.Advance(500);  // the menu's exit
    Frame();
  };
  pick("清除绑定");
  std::map<std::string, Bindings> saved = LastSaved().desktop.shortcuts;
  ASSERT_EQ(saved.size(), 1u);
  const std::string id = saved.begin()->first;
  EXPECT_EQ(saved.begin()->second, Bindings{}) << id;
  EXPECT_EQ(Named(gui::Role::kButton, "录制快捷键 Ctrl+Alt+V"), nullptr);
  pick("恢复默认");
  EXPECT_FALSE(LastSaved().desktop.shortcuts.contains(id));
  EXPECT_NE(Named(gui::Role::kButton, "录制快捷键 Ctrl+Alt+V"), nullptr);
}

TEST_F(ShortcutPageTest, CtrlQIsRecordedAndTheEighthBindingTakesThePlus) {
  config::Config cfg;
  Bindings seven;
  for (int i = 1; i <= 7; ++i) seven.push_back("ctrl+alt+" + std::to_string(i));
  cfg.desktop.shortcuts["clipboard.favorite"] = seven;
  OpenPage(cfg);
  const size_t pluses = Count("录制快捷键 +");
  ClickAfter("录制快捷键 Ctrl+Alt+7", "录制快捷键 +");
  Frame();  // the popover is placed once its size is known
  host.PressKey(KeyCode::kQ, gui::kModCtrl);
  host.PressKey(KeyCode::kEnter);
  Frame();
  Frame();
  SettleSave();
  Bindings eight = seven;
  eight.push_back("ctrl+q");
  EXPECT_EQ(LastSaved().desktop.shortcuts["clipboard.favorite"], eight);
  EXPECT_EQ(Count("录制快捷键 +"), pluses - 1) << "eight bindings leave no room for another";
}

// The recorder open over the page, light and dark (pictures when ZUVI_SCREENSHOT_DIR is set).
class ShortcutRecorderPictureTest : public ShortcutPageTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(ShortcutRecorderPictureTest, ShowsTheStrokesRecordedSoFar) {
  dark = GetParam();
  OpenPage();
  Click(gui::Role::kButton, "录制快捷键 Ctrl+=");
  Frame();
  host.PressKey(KeyCode::kK, gui::kModCtrl);
  Frame();
  Frame();
  EXPECT_NE(Named(gui::Role::kDialog, "录制快捷键"), nullptr);
  EXPECT_TRUE(Shown("Ctrl+K")) << tree.Dump();
  Picture(dark ? "settings-shortcuts-recorder-dark" : "settings-shortcuts-recorder-light");
}

INSTANTIATE_TEST_SUITE_P(Looks, ShortcutRecorderPictureTest, ::testing::Bool());

}  // namespace
}  // namespace zuvi::desktopui::shortcuteditor
