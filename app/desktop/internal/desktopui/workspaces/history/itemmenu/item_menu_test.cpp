#include "app/desktop/internal/desktopui/workspaces/history/itemmenu/item_menu.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::itemmenu {
namespace {

using desktopkit::MenuEntry;

api::Action MakeAction(std::string key, std::vector<std::string> accepts,
                       std::vector<std::string> placements, std::string plugin = "com.acme.x",
                       std::string icon = "link") {
  api::Action a;
  a.key = std::move(key);
  a.title = "标题-" + a.key;
  a.plugin_id = std::move(plugin);
  a.icon = std::move(icon);
  a.accepts = std::move(accepts);
  a.placements = std::move(placements);
  return a;
}

// One row as "id|label|icon|disabled" plus its children's IDs, for whole-menu comparisons.
std::vector<std::string> Shape(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& e : menu) {
    if (e.Separator) {
      out.push_back("---");
      continue;
    }
    std::string s = e.ID + "|" + e.Label + "|" + e.Icon + (e.Disabled ? "|off" : "|on");
    if (e.Destructive) s += "|danger";
    for (const MenuEntry& c : e.Children) s += " >" + c.ID;
    out.push_back(s);
  }
  return out;
}

class ItemMenu : public testing::LiveFixture {
 protected:
  void SetUp() override {
    std::vector<api::HistoryItem> items = testing::Items(4);
    items[0].tags = {"favorite"};
    items[1].tags = {"x", "favorite"};
    items[2].tags = {"favorite"};
    fake->SetItems(std::move(items));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
    live().config.config.desktop.language = "zh-CN";
  }
  void BusyFor(int64_t ms) {
    live().busy = true;
    live().busy_since = clock.Now();
    clock.Advance(ms);
  }
  static SendRows Devices(bool all_enabled) {
    return [all_enabled](const ViewState&, std::string_view) {
      MenuEntry all;
      all.ID = "all";
      all.Label = "全部设备";
      all.Disabled = !all_enabled;
      MenuEntry sep = desktopkit::MenuSeparator();
      sep.ID = "devices";
      MenuEntry dev;
      dev.ID = "dev-1";
      dev.Label = "Phone";
      return std::vector<MenuEntry>{all, sep, dev};
    };
  }
};

TEST_F(ItemMenu, OneEntryWithoutPlugins) {
  EXPECT_EQ(Shape(HistoryItemMenu(v(), {"h3"}, Devices(true))),
            (std::vector<std::string>{"copy|复制|copy|on", "pin|收藏|pin|on",
                                      "send|发送到|send|on >send:all >devices >send:dev-1", "---",
                                      "delete|删除|delete|on|danger"}));
  // No device known besides this one, or no send rows at all: nothing to send to.
  EXPECT_TRUE(HistoryItemMenu(v(), {"h3"}, Devices(false))[2].Disabled);
  EXPECT_TRUE(HistoryItemMenu(v(), {"h3"})[2].Disabled);
}

TEST_F(ItemMenu, MultiSelection) {
  live().actions = {MakeAction("a", {"text"}, {std::string(kContextMenu)})};
  struct Case {
    std::vector<std::string> ids;
    std::string pin_label;
  } cases[] = {
      {{"h0", "h1", "h2"}, "取消收藏"},
      {{"h0", "h1", "h3"}, "收藏"},
      {{"h0", "h1", "gone"}, "收藏"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids.back());
    EXPECT_EQ(
        Shape(HistoryItemMenu(v(), c.ids, Devices(true))),
        (std::vector<std::string>{"copy|复制|copy|off", "pin|" + c.pin_label + "|pin|on",
                                  "send|发送到|send|off", "---", "delete|删除|delete|on|danger"}));
  }
  std::vector<MenuEntry> none = HistoryItemMenu(v(), {});
  EXPECT_TRUE(none[1].Disabled);
  EXPECT_EQ(none[1].Label, "收藏");
  EXPECT_TRUE(none.back().Disabled);
}

TEST_F(ItemMenu, PluginActionsByKindPlacementAndKey) {
  live().items["h1"].kind = "image";
  live().actions = {
      MakeAction("img", {"image"}, {std::string(kContextMenu)}, "builtin.export", "download"),
      MakeAction("both", {"text", "image"}, {std::string(kActionbarMore), std::string(kToolbar)}),
      MakeAction("nested", {"text"}, {std::string(kItemMenu)}, "builtin.preview", "sparkle"),
      MakeAction("img", {"text", "image"}, {std::string(kContextMenu)}),  // a duplicate key
      MakeAction("ctx", {"text"}, {std::string(kContextMenu)}),
  };
  std::vector<MenuEntry> image = HistoryItemMenu(v(), {"h1"});
  EXPECT_EQ(Shape(image),
            (std::vector<std::string>{"copy|复制|copy|on", "pin|取消收藏|pin|on",
                                      "send|发送到|send|off", "action:img|标题-img|download|on",
                                      "---", "delete|删除|delete|on|danger"}));
  EXPECT_EQ(image[3].Subtitle, "导出");

  // For text the first "img" made no row, so its later namesake is the one offered.
  std::vector<MenuEntry> text = HistoryItemMenu(v(), {"h3"});
  EXPECT_EQ(Shape(text),
            (std::vector<std::string>{
                "copy|复制|copy|on", "pin|收藏|pin|on", "send|发送到|send|off",
                "action:img|标题-img|link|on", "action:ctx|标题-ctx|link|on",
                "actions|动作|edit|on >action:nested", "---", "delete|删除|delete|on|danger"}));
  ASSERT_EQ(text.size(), 8u);
  EXPECT_EQ(text[3].Subtitle, "com.acme.x");
  ASSERT_EQ(text[5].Children.size(), 1u);
  EXPECT_EQ(text[5].Children[0].Icon, "") << "an icon outside the allowed names";
  EXPECT_EQ(text[5].Children[0].Subtitle, "智能预览");

  // The dock asks for two placements at once: one row per action.
  std::vector<MenuEntry> dock = HistoryActionsFor(v(), "h3", "action:", {kActionbarMore, kToolbar});
  ASSERT_EQ(dock.size(), 1u);
  EXPECT_EQ(dock[0].ID, "action:both");
  // The entry's own "..." menu holds what is placed in the item menu too.
  std::vector<std::string> own;
  for (const MenuEntry& e : EntryMenuActions(v(), "h3")) own.push_back(e.ID);
  EXPECT_EQ(own, (std::vector<std::string>{"action:both", "action:nested"}));
  EXPECT_TRUE(HistoryActionsFor(v(), "h3", "action:", {}).empty());
  EXPECT_TRUE(HistoryActionsFor(v(), "gone", "action:", {kContextMenu}).empty());
}

TEST_F(ItemMenu, BusyDisablesFavouriteAndActionsOnlyAfterTheThreshold) {
  live().actions = {MakeAction("ctx", {"text"}, {std::string(kContextMenu)}),
                    MakeAction("nested", {"text"}, {std::string(kItemMenu)})};
  BusyFor(119);
  EXPECT_EQ(Shape(HistoryItemMenu(v(), {"h3"}))[1], "pin|收藏|pin|on");
  clock.Advance(1);
  std::vector<MenuEntry> menu = HistoryItemMenu(v(), {"h3"});
  EXPECT_TRUE(menu[1].Disabled);
  EXPECT_TRUE(menu[3].Disabled);
  EXPECT_TRUE(menu[4].Disabled);
  EXPECT_TRUE(menu[4].Children[0].Disabled);
  EXPECT_FALSE(menu[0].Disabled);
  EXPECT_FALSE(menu.back().Disabled);
  EndBusy(live());
}

TEST_F(ItemMenu, PluginLabels) {
  live().config.config.desktop.language = "en";
  EXPECT_EQ(ActionPluginLabel(v(), "builtin.security"), "Sensitive content guard");
  EXPECT_EQ(ActionPluginLabel(v(), "builtin.classify"), "Content classification");
  EXPECT_EQ(ActionPluginLabel(v(), "builtin.p2p"), ActionPluginLabel(v(), "builtin.p2p"));
  EXPECT_NE(ActionPluginLabel(v(), "builtin.p2p"), "builtin.p2p");
  EXPECT_EQ(ActionPluginLabel(v(), "com.acme.x"), "com.acme.x");
}

}  // namespace
}  // namespace zuvi::desktopui::itemmenu
