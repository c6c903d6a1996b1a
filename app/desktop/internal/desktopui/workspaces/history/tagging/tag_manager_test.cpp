#include "app/desktop/internal/desktopui/workspaces/history/tagging/tag_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/tagging/test_util.h"

namespace zuvi::desktopui::tagging {
namespace {

using testing::Use;
using testing::UserTag;

std::vector<std::string> IDs(const std::vector<TagInfo>& tags) {
  std::vector<std::string> out;
  for (const TagInfo& t : tags) out.push_back(t.id);
  return out;
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v.live = std::make_unique<LiveState>();
    history::InstallHistoryCommands(v);
    v.live->history_rows.tags = BuiltinTags();
    // The service's order: beta, Alpha, gamma, delta.
    for (const char* t : {"beta", "Alpha", "gamma", "delta"})
      v.live->history_rows.tags.push_back(UserTag(t));
    v.live->history_rows.tags.back().sidebar = false;
    Use(v, "gamma", 2);
    Use(v, "beta", 1);
    Use(v, "delta", 1);
    Use(v, "Alpha", 0);
  }
  VisibleTags Shown(std::string filter, std::string sort = "") {
    history::State(v).tag_manager.filter = std::move(filter);
    history::State(v).tag_manager.sort = std::move(sort);
    return VisibleTagList(v);
  }
  ViewState v;
};

TEST_F(ListTest, SortOrders) {
  struct Case {
    const char* sort;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"Alpha", "beta", "delta", "gamma"}},
      {"name", {"Alpha", "beta", "delta", "gamma"}},
      {"mostUsed", {"gamma", "beta", "delta", "Alpha"}},  // beta and delta tie: by name
      {"newest", {"delta", "gamma", "Alpha", "beta"}},
  };
  for (const Case& c : cases) {
    VisibleTags s = Shown("", c.sort);
    EXPECT_EQ(IDs(s.user), c.want) << c.sort;
    ASSERT_EQ(s.builtin.size(), 16u);
    EXPECT_EQ(s.builtin.front().id, "builtin:text") << "built-in tags keep their order";
  }
}

TEST_F(ListTest, FilterByTranslatedLabel) {
  v.language = "en";
  VisibleTags s = Shown(" TEXT ");
  EXPECT_TRUE(s.user.empty());
  EXPECT_EQ(IDs(s.builtin), (std::vector<std::string>{"builtin:text", "builtin:table_text"}));
  v.language = "zh-CN";
  EXPECT_TRUE(Shown(" TEXT ").builtin.empty()) << "the Chinese label is 文本";
  EXPECT_EQ(IDs(Shown("文本").builtin),
            (std::vector<std::string>{"builtin:text", "builtin:table_text"}));
  EXPECT_EQ(IDs(Shown("ALP").user), std::vector<std::string>{"Alpha"});
  VisibleTags none = Shown("nothing-matches");
  EXPECT_TRUE(none.user.empty() && none.builtin.empty());
}

TEST_F(ListTest, SummaryCountsTheWholeCatalogue) {
  history::State(v).tag_manager.filter = "nothing-matches";
  // 20 tags; sidebar: text, image, files + three user tags; unused: Alpha.
  EXPECT_EQ(TagSummary(v), "20 个标签 · 6 个在侧边栏 · 1 个未使用");
  v.language = "en";
  EXPECT_EQ(TagSummary(v), "20 tags · 6 in sidebar · 1 unused");
}

TEST_F(ListTest, SelectionAndMenuTargets) {
  TagManagerState& m = history::State(v).tag_manager;
  m.color_pop = "beta";
  ClickTagRow(m, "beta", false);
  EXPECT_EQ(m.selected, std::vector<std::string>{"beta"});
  EXPECT_TRUE(m.color_pop.empty()) << "a row click closes the popover";
  ClickTagRow(m, "gamma", true);
  ClickTagRow(m, "delta", true);
  EXPECT_EQ(m.selected, (std::vector<std::string>{"beta", "gamma", "delta"}));
  EXPECT_EQ(MenuTargets(m, "Alpha"), std::vector<std::string>{"Alpha"})
      << "an unselected row acts alone";
  EXPECT_EQ(MenuTargets(m, "gamma").size(), 3u);
  EXPECT_TRUE(TagMenu(v, MenuTargets(m, "gamma")).empty()) << "no entries for several tags";
  ClickTagRow(m, "gamma", true);
  EXPECT_EQ(m.selected, (std::vector<std::string>{"beta", "delta"}));
  ClickTagRow(m, "Alpha", false);
  EXPECT_EQ(m.selected, std::vector<std::string>{"Alpha"});
}

TEST_F(ListTest, MenuAndShow) {
  std::vector<desktopkit::MenuEntry> menu = TagMenu(v, {"gamma"});
  ASSERT_EQ(menu.size(), 7u);
  EXPECT_EQ(menu[0].ID, "show");
  EXPECT_TRUE(menu[1].Separator);
  EXPECT_EQ(menu[1].ID, "colors");
  EXPECT_EQ(menu[2].ID, "color:orange");
  EXPECT_EQ(menu[6].ID, "color:gray");
  EXPECT_TRUE(menu[6].Checked);
  EXPECT_FALSE(menu[2].Checked);
  EXPECT_EQ(menu[3].Label, "蓝色");
  EXPECT_TRUE(TagMenu(v, {"unknown"}).empty());

  history::State(v).tags_open = true;
  history::State(v).nav.Value = "pinned";
  TagAction(v, "show", {"gamma", "beta"});
  EXPECT_TRUE(history::State(v).tags_open) << "several targets do nothing";
  TagAction(v, "show", {"gamma"});
  EXPECT_FALSE(history::State(v).tags_open);
  EXPECT_EQ(history::State(v).tag, "gamma");
  EXPECT_EQ(history::State(v).nav.Value, "all");
  EXPECT_FALSE(history::State(v).nav.Changed()) << "the sidebar does not undo the filter";
}

// ---- the sheet on a headless window ----

class SheetTest : public testing::LoadedFixture {
 protected:
  void SetUp() override {
    api::HistoryItem a = desktopui::testing::TextItem("a");
    a.tags = {"work"};
    StartLoaded({a, desktopui::testing::TextItem("b")}, {"work", "home"});
    history::State(v()).tags_open = true;
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit.WorkspaceCanvas()).Children([&] { TagSheet(kit, ui, v()); });
    });
    Frames(3);
  }
  // Frames far apart, so that every entrance and exit has finished.
  void Frames(int n = 2) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(400);
      host.Frame();
    }
  }
  const TagInfo* Tag(std::string_view id) {
    for (const TagInfo& t : v().live->history_rows.tags) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }
  gui::Point Named(gui::Role role, std::string_view name) {
    return testing::CenterOfNamed(host, role, name);
  }
  // The count text of a tag's row.
  std::string RowText(std::string_view row) {
    const gui::Tree& t = host.LastTree();
    // The first text below the node, depth first; below a node keyed "count" when inside is set.
    std::function<std::string(uint32_t, bool)> text = [&](uint32_t n, bool inside) {
      inside = inside || t.Key(t.at(n)) == "count";
      if (inside && !t.Text(t.at(n)).empty()) return std::string(t.Text(t.at(n)));
      for (uint32_t c = t.at(n).first_child; c != gui::kNoNode; c = t.at(c).next_sibling) {
        if (std::string s = text(c, inside); !s.empty()) return s;
      }
      return std::string();
    };
    const uint32_t at = t.FindKey(row);
    return at == gui::kNoNode ? std::string() : text(at, false);
  }
  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{760, 680}, 1}};
};

// Every row gives the service's count of its tag, in the sidebar or not, and the summary's unused
// tags are those it counted on no item: the loaded page holds too few items to tell, and before
// the service answers no count is given.
class SheetCountTest : public SheetTest {
 protected:
  void SetUp() override {
    fake->Hold("CountHistorySearches");
    fake->SetCountAnswer([](const base::json::Value& q) -> int64_t {
      const base::json::Value* tags = q.Find("tags");
      const std::string tag = tags && !tags->items().empty() ? tags->items()[0].string_value() : "";
      if (tag == "builtin:link") return 8;
      if (tag == "work") return 120;
      return 0;
    });
    SheetTest::SetUp();
  }
};

TEST_F(SheetCountTest, EveryTagShowsTheServicesCount) {
  ASSERT_FALSE(Tag("builtin:link")->sidebar);
  EXPECT_EQ(RowText("row-builtin:link"), "… 项");
  EXPECT_EQ(RowText("row-work"), "… 项") << "not the one item of the page that carries it";
  EXPECT_NE(host.Accessibility().Dump().find("· 0 个未使用"), std::string::npos);
  fake->Release("CountHistorySearches");
  ASSERT_TRUE(PumpUntil([&] {
    Frames(1);
    return RowText("row-builtin:link") == "8 项";
  })) << RowText("row-builtin:link");
  EXPECT_EQ(RowText("row-work"), "120 项");
  EXPECT_EQ(RowText("row-home"), "0 项");
  EXPECT_NE(host.Accessibility().Dump().find("· 1 个未使用"), std::string::npos)
      << host.Accessibility().Dump();
}

TEST_F(SheetTest, SidebarSwitchSavesOnceConfirmed) {
  ASSERT_TRUE(Tag("work")->sidebar);
  fake->Hold("SaveConfig");
  host.Click(Named(gui::Role::kSwitch, "在侧边栏显示 #work"));
  Frames(1);
  ASSERT_TRUE(live().busy);
  EXPECT_TRUE(Tag("work")->sidebar) << "the record follows only the confirmed save";
  // A second flip while the save runs does nothing.
  host.Click(Named(gui::Role::kSwitch, "在侧边栏显示 #home"));
  Frames(1);
  fake->Release("SaveConfig");
  ASSERT_TRUE(PumpIdle());
  EXPECT_EQ(fake->calls("SaveConfig"), 1);
  EXPECT_FALSE(Tag("work")->sidebar);
  EXPECT_TRUE(Tag("home")->sidebar);
  ASSERT_EQ(fake->saved_toml().size(), 1u);
  EXPECT_NE(fake->saved_toml()[0].find(TagColorKey("work") + " = false"), std::string::npos)
      << fake->saved_toml()[0];
}

TEST_F(SheetTest, ColourPopoverSavesTheColour) {
  host.Click(Named(gui::Role::kButton, "修改颜色 #home"));
  Frames();
  EXPECT_EQ(history::State(v()).tag_manager.color_pop, "home");
  ASSERT_TRUE(host.Bounds("color-pop"));
  testing::LoadedFixture::Screenshot(host, "tag-manager-light");
  kit = desktopkit::For(true);
  Frames();
  testing::LoadedFixture::Screenshot(host, "tag-manager-dark");
  kit = desktopkit::For(false);
  // Another tag's swatch moves the popover.
  host.Click(Named(gui::Role::kButton, "修改颜色 #work"));
  Frames();
  EXPECT_EQ(history::State(v()).tag_manager.color_pop, "work");
  host.Click(host.Center("cp-green"));
  Frames(1);
  EXPECT_TRUE(history::State(v()).tag_manager.color_pop.empty());
  ASSERT_TRUE(PumpIdle());
  ASSERT_EQ(fake->saved_toml().size(), 1u);
  EXPECT_NE(fake->saved_toml()[0].find(TagColorKey("work") + " = \"green\""), std::string::npos)
      << fake->saved_toml()[0];
  EXPECT_EQ(fake->saved_toml()[0].find(TagColorKey("home")), std::string::npos);
}

TEST_F(SheetTest, FilterSectionsAndEmptyRow) {
  EXPECT_TRUE(host.Bounds("sec-custom"));
  EXPECT_TRUE(host.Bounds("sec-builtin"));
  host.TypeText("wor");  // the sheet opened with the filter taking the keyboard
  Frames();
  EXPECT_EQ(history::State(v()).tag_manager.filter, "wor");
  EXPECT_TRUE(host.Bounds("row-work"));
  EXPECT_FALSE(host.Bounds("row-home"));
  EXPECT_FALSE(host.Bounds("sec-builtin"));
  host.TypeText("zzz");
  Frames();
  EXPECT_TRUE(host.Bounds("empty"));
  EXPECT_FALSE(host.Bounds("sec-custom"));
  EXPECT_NE(host.Accessibility().Dump().find("18 个标签"), std::string::npos)
      << "the summary still counts the whole catalogue";
}

TEST_F(SheetTest, CtrlClickSelectsAndDoneClosesAndClears) {
  host.Click(host.Center("row-work"));
  Frames(1);
  host.Click(host.Center("row-home"), gui::PointerButton::kLeft, gui::kModCtrl);
  Frames(1);
  EXPECT_EQ(history::State(v()).tag_manager.selected, (std::vector<std::string>{"work", "home"}));
  host.Click(host.Center("row-work"), gui::PointerButton::kLeft, gui::kModCtrl);
  Frames(1);
  EXPECT_EQ(history::State(v()).tag_manager.selected, std::vector<std::string>{"home"});
  history::State(v()).tag_manager.filter = "o";
  host.Click(Named(gui::Role::kButton, "完成"));
  Frames(1);
  EXPECT_FALSE(history::State(v()).tags_open);
  Frames(4);
  EXPECT_TRUE(history::State(v()).tag_manager.selected.empty())
      << "cleared once the sheet has gone";
  EXPECT_EQ(history::State(v()).tag_manager.filter, "o") << "the filter stays for the next opening";
}

TEST_F(SheetTest, ContextMenuRecoloursOneTagOnly) {
  auto menu_item = [&](std::string_view name) {
    gui::Point p = Named(gui::Role::kMenuItemCheckbox, name);
    return p.x >= 0 ? p : Named(gui::Role::kMenuItem, name);
  };
  // Two selected rows: the menu of one of them has no entries.
  host.Click(host.Center("row-work"));
  host.Click(host.Center("row-home"), gui::PointerButton::kLeft, gui::kModCtrl);
  Frames(1);
  host.Click(host.Center("row-work"), gui::PointerButton::kRight);
  Frames();
  EXPECT_LT(menu_item("显示条目").x, 0) << "no menu for several targets";
  // A plain click leaves one row selected; its menu offers the show entry and the colours.
  host.Click(host.Center("row-work"));
  Frames(1);
  host.Click(host.Center("row-work"), gui::PointerButton::kRight);
  Frames();
  ASSERT_GE(menu_item("显示条目").x, 0);
  host.Click(menu_item("紫色"));
  Frames();
  ASSERT_TRUE(PumpIdle());
  ASSERT_EQ(fake->saved_toml().size(), 1u);
  EXPECT_NE(fake->saved_toml()[0].find(TagColorKey("work") + " = \"purple\""), std::string::npos);
  EXPECT_TRUE(history::State(v()).tags_open);
}

TEST_F(SheetTest, ShowEntriesClosesTheSheetOnTheTag) {
  host.MovePointer(host.Center("row-home"));
  Frames();
  ASSERT_TRUE(host.Bounds("act-show")) << "the inline action shows on hover";
  host.Click(host.Center("act-show"));
  Frames(1);
  EXPECT_FALSE(history::State(v()).tags_open);
  EXPECT_EQ(history::State(v()).tag, "home");
  EXPECT_EQ(history::State(v()).nav.Value, "all");
}

}  // namespace
}  // namespace zuvi::desktopui::tagging
