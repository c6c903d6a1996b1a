#include "app/desktop/internal/desktopkit/grid_grouped.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using Strings = std::vector<std::string>;

GroupedGridProps GridProps(std::vector<int64_t> counts, int items,
                           std::optional<HistoryWindowViewport> vp = std::nullopt) {
  GroupedGridProps p;
  p.Viewport = vp;
  for (size_t g = 0; g < counts.size(); ++g) {
    p.Groups.push_back(ListGroup{.ID = "g" + std::to_string(g), .Title = "G", .Count = counts[g]});
  }
  for (int i = 0; i < items; ++i) p.Items.push_back(GridItem{.ID = std::to_string(i)});
  return p;
}

TEST(GridLayout, ColumnsFollowWidthAndSize) {
  EXPECT_EQ(GridColumns(0, 0.4f), 3);  // 640 assumed: floor(652 / 198.4)
  EXPECT_EQ(GridColumns(50, 0.4f), 1);
  EXPECT_EQ(GridColumns(1000, -3), GridColumns(1000, 0));
  EXPECT_EQ(GridColumns(1000, 7), GridColumns(1000, 1));
  EXPECT_FLOAT_EQ(GridMetricsFor(0.4f).minCardW, 186.4f);
  EXPECT_FLOAT_EQ(GridMetricsFor(0.4f).cardH, 176.4f);
}

TEST(GridLayout, RowPlanWithShortRowsAndPlaceholders) {
  GridSel sel;
  GridPlan plan = BuildGridPlan(GridProps({5, 3}, 8), 3, sel);
  std::vector<GgRow> want = {{0, -1, 0}, {-1, 0, 3}, {-1, 3, 2}, {1, -1, 0}, {-1, 5, 3}};
  EXPECT_EQ(plan.rows, want);
  EXPECT_EQ(sel.rowOf, (std::vector<int>{1, 1, 1, 2, 2, 4, 4, 4}));
  EXPECT_EQ(plan.loadedStart, 0);
  EXPECT_EQ(plan.loadedEnd, 0);
  plan = BuildGridPlan(GridProps({2}, 2, HistoryWindowViewport{.Total = 9, .Offset = 4}), 3, sel);
  want = {{-1, -1, 3}, {-1, -1, 1}, {0, -1, 0}, {-1, 0, 2}, {-1, -1, 3}};
  EXPECT_EQ(plan.rows, want);
  EXPECT_EQ(plan.loadedStart, 2);
  EXPECT_EQ(plan.loadedEnd, 4);
}

// The leading group may begin before the loaded items: its rows keep the first cards they had,
// whether the window drops items before them or gains some; a group whose start is loaded is cut
// from its first card.
TEST(GridLayout, ALeadingGroupThatBeginsEarlierKeepsItsRows) {
  auto starts = [](const GridPlan& plan, const GroupedGridProps& p) {
    Strings out;
    for (const GgRow& r : plan.rows) {
      if (r.first >= 0) out.push_back(p.Items[size_t(r.first)].ID);
    }
    return out;
  };
  auto window = [](int from, int to, int64_t lead) {
    GroupedGridProps p = GridProps({lead, to - from - lead}, 0);
    for (int i = from; i < to; ++i) p.Items.push_back(GridItem{.ID = std::to_string(i)});
    p.EarlierUnloaded = true;
    return p;
  };
  GridSel sel;
  GroupedGridProps p = GridProps({10, 4}, 14);
  EXPECT_EQ(starts(BuildGridPlan(p, 3, sel), p), (Strings{"0", "3", "6", "9", "10", "13"}));
  p = window(2, 16, 8);  // two dropped before, two more at the end
  GridPlan plan = BuildGridPlan(p, 3, sel);
  EXPECT_EQ(starts(plan, p), (Strings{"2", "3", "6", "9", "10", "13"}));
  EXPECT_EQ(plan.rows[1], (GgRow{-1, 0, 1}));
  EXPECT_EQ(sel.rowOf[1], 2);
  p = window(4, 18, 6);
  EXPECT_EQ(starts(BuildGridPlan(p, 3, sel), p), (Strings{"4", "6", "9", "10", "13", "16"}));
  p = window(1, 15, 9);  // an earlier page back
  EXPECT_EQ(starts(BuildGridPlan(p, 3, sel), p), (Strings{"1", "3", "6", "9", "10", "13"}));
  // A window whose start is loaded again, or a new item before the others.
  p = GridProps({11, 4}, 15);
  EXPECT_EQ(starts(BuildGridPlan(p, 3, sel), p), (Strings{"0", "3", "6", "9", "11", "14"}));
  // Rows it has never seen are cut from the first loaded card.
  GridSel fresh;
  p = window(7, 21, 10);
  EXPECT_EQ(starts(BuildGridPlan(p, 3, fresh), p), (Strings{"7", "10", "13", "16", "17", "20"}));
}

TEST(GridKeys, TwoDimensionalMovesAndRanges) {
  ListState s;
  s.grid.ids = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  auto key = [](gui::KeyCode k, uint8_t m = gui::kModNone) {
    return std::vector<gui::KeyPress>{{k, m, false}};
  };
  // Three columns, two rows to a page.
  struct Step {
    gui::KeyCode k;
    uint8_t mods;
    int cur;
    Strings sel;
  } steps[] = {
      {gui::KeyCode::kLeft, 0, 0, {"0"}},  // no current item: the first
      {gui::KeyCode::kUp, 0, 0, {"0"}},
      {gui::KeyCode::kRight, 0, 1, {"1"}},
      {gui::KeyCode::kRight, gui::kModShift, 2, {"1", "2"}},
      {gui::KeyCode::kLeft, gui::kModShift, 1, {"1"}},
      {gui::KeyCode::kDown, 0, 4, {"4"}},  // by cols in item order, across groups
      {gui::KeyCode::kDown, 0, 7, {"7"}},
      {gui::KeyCode::kPageUp, 0, 1, {"1"}},
      {gui::KeyCode::kPageUp, 0, 0, {"0"}},
      {gui::KeyCode::kPageDown, 0, 6, {"6"}},
      {gui::KeyCode::kPageDown, gui::kModShift, 10, {"10", "6", "7", "8", "9"}},  // by byte value
      {gui::KeyCode::kRight, 0, 10, {"10"}},
      {gui::KeyCode::kLeft, 0, 9, {"9"}},
      {gui::KeyCode::kHome, gui::kModShift, 0, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {gui::KeyCode::kEnd, 0, 10, {"10"}},
  };
  s.cur = -1;
  for (const Step& st : steps) {
    GridKeys(s, key(st.k, st.mods), 3, 6);
    EXPECT_EQ(s.cur, st.cur) << int(st.k);
    EXPECT_EQ(s.Selection(), st.sel) << int(st.k);
  }
  GridKeys(s, key(gui::KeyCode::kEnter), 3, 6);
  ASSERT_TRUE(s.Activated());
  EXPECT_EQ(*s.Activated(), "10");
  ListState empty;
  empty.cur = -1;
  EXPECT_FALSE(GridKeys(empty, key(gui::KeyCode::kRight), 3, 6));
  EXPECT_EQ(empty.cur, -1);
}

// Cards before or after the ones given (a window of a longer history): a plain Home or End asks
// for that far end and leaves the current card; with Shift it still reaches the window's end.
TEST(GridKeys, HomeAndEndAskForFarEnds) {
  auto key = [](gui::KeyCode k, uint8_t m = gui::kModNone) {
    return std::vector<gui::KeyPress>{{k, m, false}};
  };
  struct Case {
    bool before, after;
    gui::KeyCode k;
    uint8_t mods;
    std::optional<ListNav> asked;
    int cur;
  } cases[] = {
      {true, false, gui::KeyCode::kHome, 0, NavEarlier, 3},
      {false, true, gui::KeyCode::kEnd, 0, NavLater, 3},
      {false, true, gui::KeyCode::kHome, 0, std::nullopt, 0},
      {true, false, gui::KeyCode::kEnd, 0, std::nullopt, 7},
      {true, true, gui::KeyCode::kHome, gui::kModShift, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.k));
    ListState s;
    s.grid.ids = {"0", "1", "2", "3", "4", "5", "6", "7"};
    s.Begin();
    s.cur = 3;
    s.SetFarEnds(c.before, c.after);
    GridKeys(s, key(c.k, c.mods), 3, 6);
    EXPECT_EQ(s.FarEndAsked(), c.asked);
    EXPECT_EQ(s.cur, c.cur);
  }
}

TEST(GridView, ClicksSelectCardsAndTheVisibleRangeIsInItems) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{700, 600}, 1});
  Kit kit = For(false);
  ListState state;
  GroupedGridProps props = GridProps({30, 30}, 60);
  host.SetView(
      [&](gui::Ui& ui) { ui.Root().Children([&] { GroupedGrid(kit, ui, state, props); }); });
  host.Frame();
  host.Frame();
  host.Frame();
  EXPECT_EQ(state.grid.cols, 3);  // 700 - 32 = 668 wide
  auto [first, last] = state.VisibleRange();
  EXPECT_EQ(first, 0);
  EXPECT_GE(last, 5);
  EXPECT_LT(last, 12);
  // The second card of the first row.
  host.Click({16 + 668 / 2, 34 + 6 + 80});
  host.Frame();
  EXPECT_EQ(state.cur, 1);
  EXPECT_EQ(state.Selection(), Strings{"1"});
  EXPECT_TRUE(state.Changed());
  ASSERT_TRUE(state.Clicked());
  host.PressKey(gui::KeyCode::kDown, gui::kModShift);
  host.Frame();
  EXPECT_EQ(state.Selection(), (Strings{"1", "2", "3", "4"}));
}

TEST(GridView, RowsAreBuiltOnceAsTheyComeNearAndNotAheadOfTheirHeight) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{700, 600}, 1});
  Kit kit = For(false);
  ListState state;
  GroupedGridProps props = GridProps({90}, 90);
  props.Revision = 1;
  host.SetView(
      [&](gui::Ui& ui) { ui.Root().Children([&] { GroupedGrid(kit, ui, state, props); }); });
  const gui::VirtualList& list = state.list;
  // Rows of 176.4 px cards and their 12 px gap: the 600 px view and the 240 px overscan below it
  // reach the header and five card rows.
  const size_t reach = 1 + 5;
  host.Frame();
  EXPECT_EQ(list.last_built() - list.first_built(), reach);
  // One wheel step a frame: the rows built at the bottom only ever grow, so each row is built
  // (and its texts laid out) when it first comes near, never built, dropped and built again.
  size_t first = list.first_built(), last = list.last_built();
  for (int step = 0; step < 60; ++step) {
    host.Wheel({350, 300}, {0, 90});
    host.Frame();
    ASSERT_GE(list.first_built(), first) << "step " << step;
    ASSERT_GE(list.last_built(), last) << "step " << step;
    first = list.first_built();
    last = list.last_built();
  }
  ASSERT_EQ(last, 31u);  // the end: header and 30 rows
  // A page that arrives at the end builds only the new rows that reach the overscan.
  for (int i = 90; i < 180; ++i) props.Items.push_back(GridItem{.ID = std::to_string(i)});
  props.Groups[0].Count = 180;
  props.Revision = 2;
  host.Frame();
  EXPECT_LE(list.last_built(), last + 2);
  EXPECT_GT(list.last_built(), last);
}

// Cards new to the grid are built two a frame in the rows beyond the view, so a frame that brings a
// row near shapes no more texts than the others; every card in view is there in every frame.
TEST(GridView, CardsOutOfSightAreBuiltAFewAFrameAndThoseInViewAlways) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{700, 600}, 1});
  Kit kit = For(false);
  ListState state;
  GroupedGridProps props = GridProps({90}, 90);
  props.Revision = 1;
  host.SetView(
      [&](gui::Ui& ui) { ui.Root().Children([&] { GroupedGrid(kit, ui, state, props); }); });
  std::set<std::string> before;
  // The cards built in the last frame; fails the test where a card in view is missing.
  auto cards = [&](int frame) {
    const gui::Tree& t = host.LastTree();
    const gui::Rect view = t.at(t.FindKey("desktopkit.grid")).geo.screen;
    std::set<std::string> now;
    int fresh_out_of_sight = 0;
    for (uint32_t i = 0; i < t.size(); ++i) {
      const gui::Node& box = t.at(i);
      if (box.parent == gui::kNoNode || t.Key(t.at(box.parent)) != "card-row") continue;
      const std::string id(t.Key(box));
      const bool in_view = box.geo.screen.Intersects(view);
      if (box.first_child == gui::kNoNode) {
        EXPECT_FALSE(in_view) << "card " << id << " in view without its content, frame " << frame;
        continue;
      }
      now.insert(id);
      fresh_out_of_sight += !in_view && !before.contains(id);
    }
    before = now;
    return fresh_out_of_sight;
  };
  host.Frame();
  cards(0);
  for (int frame = 1; frame <= 60; ++frame) {
    host.Wheel({350, 300}, {0, 90});
    host.Frame();
    EXPECT_LE(cards(frame), 2) << "frame " << frame;
  }
  EXPECT_EQ(before.size(), 3u * 5) << "the last five rows (the view and the overscan above it)";
}

TEST(GridView, RightClickOnACardMakesItTheMenuTarget) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{700, 600}, 1});
  Kit kit = For(false);
  ListState state;
  GroupedGridProps props = GridProps({6}, 6);
  Strings asked;
  props.Menu = [&](const Strings& ids) {
    asked = ids;
    return std::vector<MenuEntry>{{.ID = "pin", .Label = "置顶"}};
  };
  host.SetView(
      [&](gui::Ui& ui) { ui.Root().Children([&] { GroupedGrid(kit, ui, state, props); }); });
  for (int i = 0; i < 3; ++i) host.Frame();
  state.Select({"0"});
  host.Frame();
  host.MovePointer({16 + 668 / 2, 34 + 6 + 80});  // the second card
  host.Frame();
  host.Click({16 + 668 / 2, 34 + 6 + 80}, gui::PointerButton::kRight);
  host.Frame();
  host.Frame();
  EXPECT_TRUE(state.menuOpen);
  EXPECT_EQ(state.Selection(), Strings{"1"});
  EXPECT_EQ(state.cur, 1);
  EXPECT_FALSE(state.Changed());
  EXPECT_EQ(asked, Strings{"1"});
  EXPECT_NE(host.LastTree().FindKey("ctxmenu"), gui::kNoNode);
}

}  // namespace
}  // namespace zuvi::desktopkit
