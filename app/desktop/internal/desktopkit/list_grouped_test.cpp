#include "app/desktop/internal/desktopkit/list_grouped.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

GroupedListProps Props(std::vector<int64_t> counts, int items,
                       std::optional<HistoryWindowViewport> vp = std::nullopt) {
  GroupedListProps p;
  p.Viewport = vp;
  for (size_t g = 0; g < counts.size(); ++g) {
    p.Groups.push_back(ListGroup{.ID = "g" + std::to_string(g), .Title = "G", .Count = counts[g]});
  }
  for (int i = 0; i < items; ++i) p.Items.push_back(ItemListItem{.ID = "i" + std::to_string(i)});
  return p;
}

// One letter per row: H header, I item, P placeholder.
std::string Shape(const RowPlan& plan) {
  std::string s;
  for (GlRowKind k : plan.kinds) s.push_back(k == GlHeader ? 'H' : k == GlItem ? 'I' : 'P');
  return s;
}

TEST(RowPlan, GroupsTakeItemsInOrder) {
  struct Case {
    const char* name;
    GroupedListProps props;
    std::string shape;
    std::vector<int64_t> abs;
    std::vector<int> groups;
    int loadedStart, loadedEnd;
  } cases[] = {
      {"plain", Props({2, 1}, 3), "HIIHI", {0, 0, 1, 2, 2}, {0, 0, 0, 1, 1}, 0, 0},
      {"empty group takes nothing", Props({0, 2}, 2), "HII", {0, 0, 1}, {1, 1, 1}, 0, 0},
      {"short of items", Props({3, 2}, 2), "HIIH", {0, 0, 1, 2}, {0, 0, 0, 1}, 0, 0},
      {"items beyond the counts", Props({1}, 3), "HIII", {0, 0, 1, 2}, {0, 0, -1, -1}, 0, 0},
      {"window", Props({2}, 2, HistoryWindowViewport{.Total = 6, .Offset = 2}), "PPHIIPP",
       {0, 1, 2, 2, 3, 4, 5}, {-1, -1, 0, 0, 0, -1, -1}, 2, 5},
      {"negative offset, short total", Props({1}, 2, HistoryWindowViewport{.Total = 1, .Offset = -4}),
       "HII", {0, 0, 1}, {0, 0, -1}, 0, 3},
  };
  for (const Case& c : cases) {
    RowPlan plan = BuildRowPlan(c.props);
    EXPECT_EQ(Shape(plan), c.shape) << c.name;
    EXPECT_EQ(plan.abs, c.abs) << c.name;
    EXPECT_EQ(plan.groups, c.groups) << c.name;
    EXPECT_EQ(plan.loadedStart, c.loadedStart) << c.name;
    EXPECT_EQ(plan.loadedEnd, c.loadedEnd) << c.name;
    for (size_t i = 0; i < plan.kinds.size(); ++i) {
      EXPECT_EQ(plan.ids[i].empty(), plan.kinds[i] != GlItem) << c.name << " row " << i;
    }
  }
}

class GroupedListTest : public ::testing::Test {
 protected:
  void Show(GroupedListProps& props) {
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] { GroupedList(kit_, ui, state_, props); });
    });
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{400, 600}, 1}};
  Kit kit_ = For(false);
  ListState state_;
};

// 100,000 items in groups of 25 with rows of mixed heights: only the rows in view and the overscan
// are built, and the visible range names exactly the rows the view shows.
TEST_F(GroupedListTest, VirtualWindowOfMixedHeights) {
  GroupedListProps props;
  for (int g = 0; g < 4000; ++g) {
    props.Groups.push_back(ListGroup{.ID = "d" + std::to_string(g), .Title = "第" + std::to_string(g) + "天",
                                     .Count = 25});
  }
  for (int i = 0; i < 100000; ++i) {
    props.Items.push_back(ItemListItem{.ID = "it" + std::to_string(i),
                                       .Title = i % 2 ? "剪贴板 entry" : "English row",
                                       .Subtitle = i % 3 ? "" : "subtitle"});
  }
  Show(props);
  host_.Frame();
  host_.Frame();
  size_t built = state_.list.last_built() - state_.list.first_built();
  EXPECT_LT(built, 40u);
  EXPECT_EQ(state_.list.first_built(), 0u);
  // Header 34, then 60 per row: the view of 600 shows header 0 and rows up to position 9.
  EXPECT_EQ(state_.VisibleRange(), (std::pair<int64_t, int64_t>{0, 9}));
  host_.Wheel({100, 300}, {0, 6000});
  host_.Frame();
  host_.Frame();
  auto [first, last] = state_.VisibleRange();
  EXPECT_GT(first, 80);
  EXPECT_LE(last - first, 12);
  EXPECT_GT(state_.list.first_built(), 60u);
  EXPECT_LT(state_.list.last_built() - state_.list.first_built(), 40u);
  EXPECT_TRUE(state_.list.pinned_header().has_value());
}

TEST_F(GroupedListTest, WindowedListRaisesPagingRequestsAndPullsTheCursorIn) {
  GroupedListProps props = Props({3}, 3, HistoryWindowViewport{.Total = 40, .Offset = 20});
  Show(props);
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(state_.nav, NavEarlier);  // placeholders of 0..19 in view
  EXPECT_EQ(state_.VisibleRange().first, 0);
  // Select-all over the window puts placeholder keys in; they go, the cursor comes in.
  state_.sel.Add(state_.RowKey(0));
  state_.cur = 2;
  host_.Frame();
  EXPECT_EQ(state_.move, NavEarlier);
  EXPECT_EQ(state_.cur, 20);  // the first loaded row (the group's header: nothing to select)
  EXPECT_TRUE(state_.Selection().empty());
  // A reveal of a loaded item scrolls it into view.
  props.Viewport->Reveal = "i1";
  host_.Frame();
  host_.Frame();
  host_.Frame();
  auto [first, last] = state_.VisibleRange();
  EXPECT_LE(first, 21);
  EXPECT_GE(last, 21);
}

TEST_F(GroupedListTest, TheListThemeFillsSelectedRowsWhileTheListIsBuiltOnly) {
  // The framework list's row element around item i's drawn row.
  auto fill = [&](std::string_view id) {
    const gui::Tree& t = host_.LastTree();
    return t.at(t.FindKey(id)).background;
  };
  gui::Theme before, outer;
  struct Case {
    bool card;
    gui::Color selected;
  } cases[] = {{false, SelectionFill(kit_, true)}, {true, gui::Color{}}};
  for (const Case& c : cases) {
    GroupedListProps props = Props({3}, 3);
    for (ItemListItem& it : props.Items) it.CardRow = c.card;
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        before = ui.theme();
        GroupedList(kit_, ui, state_, props);
        outer = ui.theme();
      });
    });
    state_.Select({"i1", "i2"});
    host_.Frame();
    host_.Frame();
    EXPECT_EQ(fill("i1"), c.selected) << c.card;
    EXPECT_EQ(fill("i2"), c.selected) << c.card;
    EXPECT_EQ(fill("i0"), gui::Color{}) << c.card;
    // The theme in force after the list is the one before it.
    EXPECT_EQ(outer.list, before.list) << c.card;
    EXPECT_EQ(outer.focus_ring.color, before.focus_ring.color) << c.card;
    EXPECT_NE(before.focus_ring.color, kit_.Color("border-focus-ring")) << c.card;
  }
}

TEST(ListThemes, PutInForceAndRestoredOnce) {
  base::ManualClock clock;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{100, 100}, 1}};
  Kit kit = For(false);
  gui::Ui& ui = host.ui();
  ui.theme().list.radius = 3;
  {
    ThemeRestore restore = WithCardListTheme(kit, ui);
    EXPECT_EQ(ui.theme().list.radius, 10);
    EXPECT_EQ(ui.theme().list.hover, gui::Color{});
    EXPECT_EQ(ui.theme().focus_ring.color, kit.Color("border-focus-ring"));
    {
      ThemeRestore inner = WithListTheme(kit, ui);
      EXPECT_EQ(ui.theme().list.hover, ListHoverFill(kit));
      EXPECT_EQ(ui.theme().list.radius, 0);
    }  // dropped: restored
    EXPECT_EQ(ui.theme().list.radius, 10);
    restore();
    EXPECT_EQ(ui.theme().list.radius, 3);
    ui.theme().list.radius = 4;
  }  // already run: the drop changes nothing
  EXPECT_EQ(ui.theme().list.radius, 4);
}

TEST_F(GroupedListTest, HeadersAndFooterLook) {
  GroupedListProps props = Props({1}, 1);
  props.Groups[0].Trailing = "1";
  props.Footer = [&] { host_.ui().Text("end"); };
  Show(props);
  host_.Frame();
  host_.Frame();
  const gui::Tree& t = host_.LastTree();
  uint32_t h = t.FindKey("group-header");
  ASSERT_NE(h, gui::kNoNode);
  EXPECT_EQ(t.at(h).geo.h, 34);
  EXPECT_EQ(t.at(h).background, kit_.WorkspaceCanvas());
  uint32_t row = t.FindKey("list-row");
  ASSERT_NE(row, gui::kNoNode);
  EXPECT_EQ(t.at(row).geo.h, 60);
  uint32_t footer = t.FindKey("list-footer");
  ASSERT_NE(footer, gui::kNoNode);
  EXPECT_GT(t.at(footer).geo.y, 500);  // below the list, which grows
}

}  // namespace
}  // namespace zuvi::desktopkit

namespace zuvi::desktopkit {
namespace {

class ListMenuTest : public GroupedListTest {
 protected:
  ListMenuTest() {
    props_ = Props({3}, 3);
    props_.Menu = [&](const std::vector<std::string>& ids) {
      asked_ = ids;
      return std::vector<MenuEntry>{{.ID = "copy", .Label = "复制"}, MenuSeparator(),
                                    {.ID = "delete", .Label = "删除", .Destructive = true}};
    };
    Show(props_);
    Frame();
  }
  void Frame() {
    clock_.Advance(16);
    host_.Frame();
  }
  // Rows are 60 high under the 34-high group header.
  static gui::Point Row(int i) { return {200, 34 + 30 + 60 * float(i)}; }
  void RightClick(gui::Point p) {
    host_.Click(p, gui::PointerButton::kRight);
    Frame();
    Frame();  // the popover shows from its second frame
  }
  // The first menu row's centre.
  gui::Point FirstEntry() {
    const gui::Tree& t = host_.LastTree();
    uint32_t menu = t.FindKey("ctxmenu");
    if (menu == gui::kNoNode) return {-1, -1};
    gui::Rect b = t.at(t.at(menu).first_child).geo.window;
    return {b.x + b.w / 2, b.y + b.h / 2};
  }
  GroupedListProps props_;
  std::vector<std::string> asked_;
};

TEST_F(ListMenuTest, RightClickTargetsTheRowOrTheSelectionAndReportsThePick) {
  using Strings = std::vector<std::string>;
  // Empty space with nothing selected: no menu.
  RightClick({200, 500});
  EXPECT_FALSE(state_.menuOpen);
  EXPECT_EQ(host_.LastTree().FindKey("ctxmenu"), gui::kNoNode);

  // An unselected row becomes the selection, quietly, and the menu is for it alone.
  host_.Click(Row(0));
  Frame();
  host_.Click(Row(1), gui::PointerButton::kRight);
  Frame();
  EXPECT_FALSE(state_.Changed());
  EXPECT_EQ(state_.Selection(), Strings{"i1"});
  EXPECT_EQ(state_.cur, 2);  // row 0 is the header
  Frame();
  EXPECT_FALSE(state_.Changed());
  ASSERT_TRUE(state_.menuOpen);
  EXPECT_EQ(asked_, Strings{"i1"});
  host_.Click(FirstEntry());
  Frame();
  auto chosen = state_.MenuChosen();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->first, "copy");
  EXPECT_EQ(chosen->second, Strings{"i1"});
  EXPECT_FALSE(state_.menuOpen);
  Frame();
  EXPECT_FALSE(state_.MenuChosen());  // reported for one frame
  EXPECT_FALSE(state_.menuOpen);
  clock_.Advance(1000);  // past the popup's exit motion
  Frame();
  EXPECT_EQ(host_.LastTree().FindKey("ctxmenu"), gui::kNoNode);

  // A selected row keeps the whole selection as the target; Escape closes without a pick.
  state_.Select({"i0", "i2"});
  Frame();
  RightClick(Row(2));
  EXPECT_EQ(asked_, (Strings{"i0", "i2"}));
  EXPECT_EQ(state_.menuTarget, (Strings{"i0", "i2"}));
  host_.PressKey(gui::KeyCode::kEscape);
  Frame();
  EXPECT_FALSE(state_.menuOpen);
  EXPECT_FALSE(state_.MenuChosen());
  EXPECT_TRUE(state_.menuTarget.empty());
  EXPECT_EQ(state_.Selection(), (Strings{"i0", "i2"}));

  // Without a builder nothing opens.
  props_.Menu = nullptr;
  RightClick(Row(1));
  EXPECT_FALSE(state_.menuOpen);
}

}  // namespace
}  // namespace zuvi::desktopkit
