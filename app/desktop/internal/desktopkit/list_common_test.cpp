#include "app/desktop/internal/desktopkit/list_common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using gui::KeyCode;
using Strings = std::vector<std::string>;

// Two groups: rows 0 header, 1 a, 2 b, 3 c, 4 header, 5 d, 6 e (header 34 high, rows 60).
class ListStateTest : public ::testing::Test {
 protected:
  ListStateTest() {
    props_.Label = "history";
    props_.Groups = {{.ID = "today", .Title = "今天", .Trailing = "3", .Count = 3},
                     {.ID = "older", .Title = "Earlier", .Trailing = "2", .Count = 2}};
    for (const char* id : {"a", "b", "c", "d", "e"}) {
      props_.Items.push_back(ItemListItem{.ID = id, .Title = std::string("item ") + id});
    }
    host_.SetView(
        [&](gui::Ui& ui) { ui.Root().Children([&] { GroupedList(kit_, ui, state_, props_); }); });
  }

  // The centre of row r when the list is not scrolled.
  gui::Point RowCentre(int r) const {
    float y = 0;
    for (int i = 0; i < r; ++i) y += (i == 0 || i == 4) ? 34 : 60;
    return {100, y + ((r == 0 || r == 4) ? 17 : 30)};
  }
  void ClickRow(int r) {
    host_.Click(RowCentre(r));
    host_.Frame();
  }
  void Press(KeyCode k, uint8_t mods = gui::kModNone) {
    host_.PressKey(k, mods);
    host_.Frame();
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{400, 600}, 1}};
  Kit kit_ = For(false);
  ListState state_;
  GroupedListProps props_;
};

TEST_F(ListStateTest, KeyboardMovesSkipHeadersAcrossGroups) {
  host_.Frame();
  ClickRow(3);
  EXPECT_EQ(state_.cur, 3);
  EXPECT_EQ(state_.Selection(), Strings{"c"});
  EXPECT_TRUE(state_.Changed());
  struct Step {
    KeyCode key;
    int cur;
    Strings sel;
  } steps[] = {
      {KeyCode::kDown, 5, {"d"}}, {KeyCode::kUp, 3, {"c"}},  {KeyCode::kHome, 1, {"a"}},
      {KeyCode::kUp, 1, {"a"}},   {KeyCode::kEnd, 6, {"e"}}, {KeyCode::kDown, 6, {"e"}},
  };
  for (const Step& s : steps) {
    Press(s.key);
    EXPECT_EQ(state_.cur, s.cur) << int(s.key);
    EXPECT_EQ(state_.Selection(), s.sel) << int(s.key);
  }
}

TEST_F(ListStateTest, ShiftAndControlRanges) {
  host_.Frame();
  ClickRow(2);  // b
  struct Step {
    KeyCode key;
    uint8_t mods;
    int cur;
    Strings sel;
  } steps[] = {
      {KeyCode::kDown, gui::kModShift, 3, {"b", "c"}},
      {KeyCode::kDown, gui::kModShift, 5, {"b", "c", "d"}},  // across the header
      {KeyCode::kUp, gui::kModShift, 3, {"b", "c"}},
      {KeyCode::kUp, gui::kModShift, 2, {"b"}},
      {KeyCode::kUp, gui::kModShift, 1, {"a", "b"}},  // the anchor stays on b
      {KeyCode::kEnd, gui::kModShift, 6, {"b", "c", "d", "e"}},
      {KeyCode::kUp, gui::kModCtrl, 5, {"b", "c", "d", "e"}},  // cursor only
      {KeyCode::kSpace, gui::kModCtrl, 5, {"b", "c", "e"}},    // toggles the cursor row
      {KeyCode::kSpace, gui::kModNone, 5, {"b", "c", "d", "e"}},
      {KeyCode::kHome, gui::kModCtrl, 1, {"b", "c", "d", "e"}},
      {KeyCode::kSpace, gui::kModNone, 1, {"a", "b", "c", "d", "e"}},
      {KeyCode::kDown, gui::kModNone, 2, {"b"}},
      {KeyCode::kA, gui::kModCtrl, 2, {"a", "b", "c", "d", "e"}},
  };
  for (const Step& s : steps) {
    Press(s.key, s.mods);
    EXPECT_EQ(state_.cur, s.cur) << int(s.key) << "/" << int(s.mods);
    EXPECT_EQ(state_.Selection(), s.sel) << int(s.key) << "/" << int(s.mods);
  }
}

TEST_F(ListStateTest, ShiftAndControlClicks) {
  host_.Frame();
  struct Step {
    int row;
    uint8_t mods;
    int cur;
    Strings sel;
  } steps[] = {
      {2, gui::kModNone, 2, {"b"}},
      {5, gui::kModShift, 5, {"b", "c", "d"}},  // from the anchor, across the header
      {1, gui::kModShift, 1, {"a", "b"}},       // the anchor stays on b
      {6, gui::kModCtrl, 6, {"a", "b", "e"}},   // toggled in; the anchor moves to e
      {2, gui::kModCtrl, 2, {"a", "e"}},        // toggled out; the anchor moves to b
      {5, gui::kModShift, 5, {"b", "c", "d"}},  // from b, the last Ctrl-click
      {5, gui::kModNone, 5, {"d"}},             // a plain click on a selected row keeps it alone
  };
  for (const Step& s : steps) {
    host_.Click(RowCentre(s.row), gui::PointerButton::kLeft, s.mods);
    host_.Frame();
    EXPECT_EQ(state_.cur, s.cur) << s.row << "/" << int(s.mods);
    EXPECT_EQ(state_.Selection(), s.sel) << s.row << "/" << int(s.mods);
  }
}

TEST_F(ListStateTest, ChangeIsReportedOncePerUserEditAndNeverForSelect) {
  host_.Frame();
  state_.Select({"d"});
  host_.Frame();
  EXPECT_FALSE(state_.Changed());
  EXPECT_EQ(state_.cur, 5);
  ClickRow(1);
  EXPECT_TRUE(state_.Changed());
  host_.Frame();
  EXPECT_FALSE(state_.Changed());
}

// A copy arriving on top moves the rows down: the cursor moves with its item, so a click on the
// new top row selects it, and the keyboard goes on from the selected item.
TEST_F(ListStateTest, TheCursorStaysOnItsItemWhenARowArrivesAbove) {
  host_.Frame();
  ClickRow(1);
  ASSERT_EQ(state_.Selection(), Strings{"a"});
  props_.Items.insert(props_.Items.begin(), ItemListItem{.ID = "n", .Title = "item n"});
  props_.Groups[0].Count = 4;
  host_.Frame();
  EXPECT_EQ(state_.cur, 2);
  EXPECT_EQ(state_.Selection(), Strings{"a"});
  ClickRow(1);
  EXPECT_EQ(state_.Selection(), Strings{"n"});
  ClickRow(2);
  Press(KeyCode::kDown);
  EXPECT_EQ(state_.Selection(), Strings{"b"});
}

TEST_F(ListStateTest, EnterActivatesTheCursorItemAndDeleteReportsTheSelection) {
  host_.Frame();
  Press(KeyCode::kDelete);
  EXPECT_FALSE(state_.DeleteRequested());  // not focused, nothing selected
  ClickRow(1);
  Press(KeyCode::kDown, gui::kModShift);
  Press(KeyCode::kDown, gui::kModShift);
  Press(KeyCode::kEnter);
  ASSERT_TRUE(state_.Activated());
  EXPECT_EQ(*state_.Activated(), "c");
  host_.Frame();
  EXPECT_FALSE(state_.Activated());  // per frame
  Press(KeyCode::kDelete);
  ASSERT_TRUE(state_.DeleteRequested());
  EXPECT_EQ(*state_.DeleteRequested(), (Strings{"a", "b", "c"}));
  Press(KeyCode::kDelete, gui::kModShift);
  EXPECT_FALSE(state_.DeleteRequested());
  Press(KeyCode::kBackspace);
  EXPECT_FALSE(state_.DeleteRequested());
  // Nothing selected: nothing to delete; a cursor on a header activates nothing.
  state_.Select({});
  state_.cur = 0;
  Press(KeyCode::kEnter);
  EXPECT_FALSE(state_.Activated());
  Press(KeyCode::kDelete);
  EXPECT_FALSE(state_.DeleteRequested());
}

TEST(ListStateModel, SelectionOrderSelectAndPendingCursor) {
  ListState s;
  s.Begin();
  s.Bind({"", "x", "y", "", "z"}, [](size_t i) { return i == 0 || i == 3; });
  s.sel.Add("z");
  s.sel.Add("gone2");
  s.sel.Add("x");
  s.sel.Add("gone1");
  EXPECT_EQ(s.Selection(), (Strings{"x", "z", "gone1", "gone2"}));
  EXPECT_EQ(s.SelKey(), std::string("gone1\0gone2\0x\0z", 15));

  s.Select({"q", "w"});  // nothing bound
  EXPECT_EQ(s.cur, -1);
  s.Begin();
  s.Bind({"", "w", "q"}, {});
  EXPECT_EQ(s.cur, 1);  // the last of the given IDs that is bound
  EXPECT_TRUE(s.pendingSelection.empty());
  s.Select({"w", "nope"});
  EXPECT_EQ(s.cur, 1);
  s.Begin();
  s.Bind({"nope"}, {});
  EXPECT_EQ(s.cur, 0);
  s.Begin();
  s.Bind({"dup", "other", "dup"}, {});
  EXPECT_EQ(s.rowOf.at("dup"), 2);
  EXPECT_EQ(s.RowKey(1), "other");
  EXPECT_EQ(s.RowKey(12), std::string("\0row12", 6));
}

TEST(ListStateModel, ScrollRequestsEachClearTheOther) {
  ListState s;
  s.ScrollToTop();
  s.ScrollTo("");
  EXPECT_TRUE(s.pendingScrollTop);
  s.ScrollTo("a");
  EXPECT_FALSE(s.pendingScrollTop);
  EXPECT_EQ(s.pendingScrollID, "a");
  s.ScrollToTop();
  EXPECT_TRUE(s.pendingScrollTop);
  EXPECT_EQ(s.pendingScrollID, "");
  int looked = 0;
  auto lookup = [&](std::string_view) -> std::optional<int> {
    ++looked;
    return std::nullopt;
  };
  s.ApplyPendingScroll(lookup);
  EXPECT_FALSE(s.pendingScrollTop);
  EXPECT_EQ(looked, 0);
  s.ScrollTo("missing");
  s.ApplyPendingScroll(lookup);
  EXPECT_EQ(looked, 1);
  EXPECT_EQ(s.pendingScrollID, "");  // one attempt only
}

TEST(ListStateModel, VisibleRangePagingAndEndReached) {
  ListState s;
  s.Begin();
  s.Visible(0, {}, 0, 0);
  EXPECT_EQ(s.VisibleRange(), (std::pair<int64_t, int64_t>{0, -1}));
  struct Case {
    int64_t first, last;
    bool end;
  } cases[] = {{0, 5, false}, {1, 6, true},  {2, 7, false},
               {3, 9, false}, {0, 4, false}, {2, 6, true}};
  for (const Case& c : cases) {
    s.Begin();
    s.vis_first_ = c.first;
    s.vis_last_ = c.last;
    s.Visible(10, {}, 0, 0);
    EXPECT_EQ(s.endReached, c.end) << c.last;
    EXPECT_EQ(s.nav, NavNone);
  }
  s.Begin();
  s.vis_first_ = 2;
  s.vis_last_ = 4;
  s.Visible(
      10, [](size_t i) { return int64_t(i) + 100; }, 3, 8);
  EXPECT_EQ(s.VisibleRange(), (std::pair<int64_t, int64_t>{102, 104}));
  EXPECT_EQ(s.nav, NavEarlier);
  s.Begin();
  s.vis_first_ = 4;
  s.vis_last_ = 8;
  s.Visible(10, {}, 3, 8);
  EXPECT_EQ(s.nav, NavLater);
}

TEST(ListStateModel, ScrubPlaceholdersPullsTheCursorIn) {
  ListState s;
  s.Begin();
  s.Bind({"", "", "a", "b", ""}, {});
  s.sel.Add(s.RowKey(0));
  s.sel.Add(s.RowKey(1));
  s.sel.Add("b");
  s.cur = 4;
  s.ScrubPlaceholders(2, 4);
  EXPECT_EQ(s.move, NavLater);
  EXPECT_EQ(s.cur, 3);
  EXPECT_EQ(s.Selection(), Strings{"b"});
  s.sel.Add(s.RowKey(1));
  s.cur = 0;
  s.ScrubPlaceholders(2, 4);
  EXPECT_EQ(s.move, NavEarlier);
  EXPECT_EQ(s.cur, 2);
  EXPECT_EQ(s.Selection(), (Strings{"a", "b"}));  // the cursor's row replaces the placeholders
}

TEST(ListStateModel, GridRangeUsesTheGridIds) {
  ListState s;
  s.grid.ids = {"p", "q", "r", "s"};
  s.GridRange(3, 1);
  EXPECT_EQ(s.Selection(), (Strings{"q", "r", "s"}));
  s.GridRange(-1, 2);  // an invalid anchor is the index itself
  EXPECT_EQ(s.Selection(), Strings{"r"});
}

TEST(ListStateModel, ViewportCommandsAndRevealOnce) {
  ListState s;
  s.Begin();
  s.Bind({"a", "b"}, {});
  s.cur = 1;
  HistoryWindowViewport vp{.Total = 10, .ResetKey = "q1", .Reveal = "later"};
  s.VpCommands(vp);
  EXPECT_EQ(s.cur, -1);
  EXPECT_EQ(s.vpReset, "q1");
  EXPECT_EQ(s.vpReveal, "later");
  s.cur = 0;
  s.Bind({"a", "b", "later"}, {});
  s.VpCommands(vp);  // the same Reveal is not retried, the same ResetKey changes nothing
  EXPECT_EQ(s.cur, 0);
  vp.Reveal.clear();
  s.VpCommands(vp);
  EXPECT_EQ(s.vpReveal, "");
  vp.ScrollToTop = 3;
  s.VpCommands(vp);
  EXPECT_EQ(s.vpTop, 3);
  EXPECT_EQ(s.cur, 0);
}

}  // namespace
}  // namespace zuvi::desktopkit
