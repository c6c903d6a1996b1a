#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/list_native_menu.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

std::vector<MenuEntry> Entries() {
  return {{.ID = "copy", .Label = "复制", .Subtitle = "not shown", .Icon = "copy", .Count = "3"},
          MenuSeparator(),
          {.ID = "", .Label = "无键"},
          {.ID = "off", .Label = "停用", .Disabled = true},
          {.ID = "pin", .Label = "置顶", .Checked = true},
          {.Label = "移动到",
           .Children = {{.ID = "work", .Label = "工作"}, {.ID = "", .Label = "无键"}}},
          {.ID = "delete", .Label = "删除", .Destructive = true}};
}

TEST(MenuFromEntries, BuildsItemsInOrder) {
  Kit kit = For(false);
  NativeMenu m;
  MenuFromEntries(kit, m, Entries(), nullptr);
  using T = NativeMenuItem;
  ASSERT_EQ(m.items.size(), 7u);
  EXPECT_EQ(m.items[0].type, T::kItem);
  EXPECT_EQ(m.items[0].key, "copy");
  EXPECT_EQ(m.items[0].label, "复制");
  EXPECT_EQ(m.items[0].trailing, "3");
  EXPECT_NE(m.items[0].image, nullptr);
  EXPECT_EQ(m.items[1].type, T::kSeparator);
  EXPECT_TRUE(m.items[3].disabled);
  EXPECT_TRUE(m.items[4].checked);
  EXPECT_EQ(m.items[5].type, T::kSubmenu);
  EXPECT_EQ(m.items[5].key, "");
  ASSERT_EQ(m.items[5].children.size(), 2u);
  EXPECT_EQ(m.items[5].children[0].key, "work");
  EXPECT_TRUE(m.items[6].destructive);
  EXPECT_FALSE(m.items[6].checked);
}

// The identifying run: what the system reports for the chosen item, and the ID written back.
TEST(MenuFromEntries, IdentifiesTheChosenEntry) {
  Kit kit = For(false);
  struct Case {
    const char* name;
    NativeMenuChoice chosen;
    std::string picked;
  } cases[] = {
      {"by key", {"delete", 6, "删除"}, "delete"},
      {"by key inside a submenu", {"work", 0, "工作"}, "work"},
      {"a disabled entry is never chosen", {"off", 3, "停用"}, ""},
      {"an unknown key", {"gone", 0, "复制"}, ""},
      // Matched by position and label, but an entry without an ID reports no pick.
      {"keyless", {"", 2, "无键"}, ""},
      {"keyless at another position", {"", 0, "无键"}, ""},
  };
  for (const Case& c : cases) {
    NativeMenu m{.chosen = &c.chosen};
    std::string picked = "unset";
    MenuFromEntries(kit, m, Entries(), &picked);
    EXPECT_EQ(picked == "unset" ? "" : picked, c.picked) << c.name;
  }
}

class AttachContextMenuTest : public ::testing::Test {
 protected:
  void Show(bool with_entries, bool with_pick) {
    host_.SetView([=, this](gui::Ui& ui) {
      ui.Root().Children([&] {
        gui::El target = ui.Box("target");
        target.Size(300, 200);
        std::function<std::vector<MenuEntry>()> entries;
        if (with_entries) entries = [] { return Entries(); };
        std::function<void(const std::string&)> pick;
        if (with_pick) pick = [this](const std::string& id) { picks_.push_back(id); };
        AttachContextMenu(kit_, ui, target, entries, pick);
      });
    });
    Frame();
  }
  void Frame() {
    clock_.Advance(16);
    host_.Frame();
  }
  void RightClick() {
    host_.Click({100, 100}, gui::PointerButton::kRight);
    Frame();
    Frame();
  }
  // The centre of the menu's i-th row.
  gui::Point Row(int i) {
    const gui::Tree& t = host_.LastTree();
    uint32_t menu = t.FindKey("native-ctxmenu");
    if (menu == gui::kNoNode) return {-1, -1};
    uint32_t c = t.at(menu).first_child;
    for (int k = 0; k < i && c != gui::kNoNode; ++k) c = t.at(c).next_sibling;
    if (c == gui::kNoNode) return {-1, -1};
    gui::Rect b = t.at(c).geo.window;
    return {b.x + b.w / 2, b.y + b.h / 2};
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{500, 500}, 1}};
  Kit kit_ = For(false);
  std::vector<std::string> picks_;
};

TEST_F(AttachContextMenuTest, PickReportsTheEntryIdOnce) {
  Show(true, true);
  EXPECT_EQ(host_.LastTree().FindKey("native-ctxmenu"), gui::kNoNode);
  RightClick();
  ASSERT_NE(host_.LastTree().FindKey("native-ctxmenu"), gui::kNoNode);
  host_.Click(Row(6));  // 删除
  Frame();
  EXPECT_EQ(picks_, std::vector<std::string>{"delete"});
  Frame();
  EXPECT_EQ(picks_.size(), 1u);
  clock_.Advance(1000);  // past the popup's exit motion
  Frame();
  EXPECT_EQ(host_.LastTree().FindKey("native-ctxmenu"), gui::kNoNode);

  // An entry without an ID reports nothing, but closes the menu.
  RightClick();
  host_.Click(Row(2));
  Frame();

  EXPECT_EQ(picks_.size(), 1u);
  Frame();
  clock_.Advance(1000);
  Frame();
  EXPECT_EQ(host_.LastTree().FindKey("native-ctxmenu"), gui::kNoNode);

  // Escape closes without a pick.
  RightClick();
  host_.PressKey(gui::KeyCode::kEscape);
  Frame();
  Frame();
  clock_.Advance(1000);
  Frame();
  EXPECT_EQ(host_.LastTree().FindKey("native-ctxmenu"), gui::kNoNode);
  EXPECT_EQ(picks_.size(), 1u);
}

TEST_F(AttachContextMenuTest, NothingIsAttachedWithoutBothCallbacks) {
  for (auto [entries, pick] : {std::pair{false, true}, std::pair{true, false}}) {
    Show(entries, pick);
    RightClick();
    EXPECT_EQ(host_.LastTree().FindKey("native-ctxmenu"), gui::kNoNode) << entries << pick;
  }
}

}  // namespace
}  // namespace zuvi::desktopkit
