// The history list driven by the keyboard over a history many pages long: the highlighted row,
// the selection the details are read for and the entry Enter uses stay one item.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/list.h"
#include "app/desktop/internal/desktopui/workspaces/history/list_live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/workspace.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::history {
namespace {

using desktopui::testing::Items;

class HistoryListKeysTest : public testing::HistoryListFixture {
 protected:
  void StartFocused(std::vector<api::HistoryItem> items) {
    StartLoaded(std::move(items));
    history::State(v()).list.Focus();
    Settled();
  }
  // The same in the layout ("list" or "grid").
  void StartFocusedIn(const char* layout, std::vector<api::HistoryItem> items) {
    StartFocused(std::move(items));
    history::State(v()).layout = layout;
    history::State(v()).list.Focus();
    Settled();
  }
  // Draws and lets every load the frames start end, until a frame starts none.
  void Settled() {
    for (int i = 0, idle = 0; i < 200; ++i) {
      const uint64_t loads = live().load_generation;
      Frame();
      ASSERT_TRUE(Settle());
      ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.empty(); }));
      idle = live().load_generation == loads ? idle + 1 : 0;
      // The visible range a frame reports is the last layout's: a jump shows in the next one.
      if (idle == 2) return;
    }
    FAIL() << "the frames never stopped loading";
  }
  void Press(gui::KeyCode key) {
    host_.PressKey(key);
    Settled();
  }
  // The rows the list fills as selected.
  std::vector<std::string> Highlighted() {
    const desktopkit::ListState& list = history::State(v()).list;
    return {list.sel.keys.begin(), list.sel.keys.end()};
  }
  // The item is the selection the details are read for, the one row highlighted, and in view.
  void ExpectOneItem(const std::string& id) {
    EXPECT_EQ(SelectedID(v()), id);
    EXPECT_EQ(Highlighted(), std::vector<std::string>{id});
    const std::optional<gui::Rect> row = host_.Bounds(id);
    ASSERT_TRUE(row) << id << " is not built";
    EXPECT_GE(row->y, 0);
    EXPECT_LE(row->y + row->h, 700);
  }
  std::string RowAfter(const std::string& id) {
    const std::vector<std::string> rows = RowIDs();
    auto it = std::find(rows.begin(), rows.end(), id);
    return it == rows.end() || it + 1 == rows.end() ? std::string() : *(it + 1);
  }
  std::string Used() {
    std::string used;
    for (const std::string& line : fake->log()) {
      if (line.starts_with("use ")) used = line.substr(4, line.find(' ', 4) - 4);
    }
    return used;
  }
};

// The rows the list or grid shows are a window of the history: one End selects and shows the
// oldest item of the whole history, and one Home the newest, which Enter then copies; the row or
// card selected is the one highlighted, the one the details show, and in view.
class HistoryListEndsTest : public HistoryListKeysTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(HistoryListEndsTest, OneEndReachesTheOldestAndOneHomeTheNewest) {
  StartFocusedIn(GetParam(), Items(2145));
  ASSERT_FALSE(live().cursor.empty()) << "more history lies below the window";
  Press(gui::KeyCode::kEnd);
  ExpectOneItem("h2144");
  ASSERT_NE(Current(v()), nullptr);
  EXPECT_EQ(Current(v())->id, "h2144");
  ASSERT_GT(live().window_offset, 0) << "the window has left the history's start";

  Press(gui::KeyCode::kHome);
  ExpectOneItem("h0");
  ASSERT_NE(Current(v()), nullptr);
  EXPECT_EQ(Current(v())->id, "h0");
  EXPECT_EQ(live().window_offset, 0);
  Press(gui::KeyCode::kEnter);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(Used(), "h0");
  Press(std::string_view(GetParam()) == "grid" ? gui::KeyCode::kRight : gui::KeyCode::kDown);
  ExpectOneItem("h1");
}

// The same from a view the wheel took into the middle of the history, away from the selection,
// and again after the ends were visited once: one End still shows the oldest item.
TEST_P(HistoryListEndsTest, OneEndFromTheMiddleShowsTheOldest) {
  StartFocusedIn(GetParam(), Items(2146));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int step = 0; step < 6; ++step) {
      host_.Wheel(gui::Point{450, 350}, gui::Point{0, 2000.0f});
      Settled();
    }
    Press(gui::KeyCode::kEnd);
    ExpectOneItem("h2145");
    Press(gui::KeyCode::kHome);
    ExpectOneItem("h0");
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HistoryListEndsTest, ::testing::Values("list", "grid"));

// The grid's drawer counts the item in the whole search as it is now: the oldest of 2,145 is
// 2145 / 2145 whatever part of the history the window holds, and 2148 / 2148 once three items came
// while the drawer was open (the service's cursors read on after an item, not at a position).
TEST_F(HistoryListKeysTest, TheDrawerCountsTheItemInTheWholeSearchAsItIsNow) {
  std::atomic<int64_t> total = 2145;
  fake->SetCountAnswer([&total](const base::json::Value&) -> int64_t { return total; });
  fake->SetKeysetCursors();
  StartFocusedIn("grid", Items(2145));
  ShowWorkspace();
  history::State(v()).list.Focus();
  Settled();
  auto shows = [&](std::string_view text) {
    for (int i = 0; i < 3; ++i) Frame();
    const gui::Tree& t = host_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text) return true;
    }
    return false;
  };
  Press(gui::KeyCode::kEnd);
  ASSERT_EQ(SelectedID(v()), "h2144");
  ASSERT_TRUE(history::State(v()).inspector) << "the drawer is open";
  EXPECT_TRUE(shows("2145 / 2145"));
  Press(gui::KeyCode::kLeft);
  EXPECT_TRUE(shows("2144 / 2145"));

  Press(gui::KeyCode::kHome);
  for (int i = 0; i < 3; ++i) fake->Insert(desktopui::testing::TextItem("new" + std::to_string(i)));
  total = 2148;
  fake->PushEvent("history");
  ASSERT_TRUE(PumpUntil([&] { return live().loading; }));
  Settled();
  ASSERT_EQ(RowIDs().front(), "new2");
  Press(gui::KeyCode::kEnd);
  ASSERT_EQ(SelectedID(v()), "h2144");
  EXPECT_TRUE(shows("2148 / 2148"));
  Press(gui::KeyCode::kLeft);
  EXPECT_TRUE(shows("2147 / 2148"));
}

// Shift with a move and Ctrl+A select several rows or cards, which the list keeps: the detail
// pane says how many, and the details show the first of them.
class HistoryListMultiTest : public HistoryListKeysTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(HistoryListMultiTest, SeveralRowsStaySelected) {
  const bool grid = std::string_view(GetParam()) == "grid";
  StartFocusedIn(GetParam(), Items(60));
  ShowWorkspace();
  history::State(v()).list.Focus();
  Settled();
  auto shows = [&](std::string_view text) {
    const gui::Tree& t = host_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text) return true;
    }
    return false;
  };
  auto press = [&](gui::KeyCode k, uint8_t mods) {
    host_.PressKey(k, mods);
    Settled();
  };
  press(grid ? gui::KeyCode::kRight : gui::KeyCode::kDown, gui::kModNone);
  ASSERT_EQ(SelectedID(v()), "h1");
  press(grid ? gui::KeyCode::kRight : gui::KeyCode::kDown, gui::kModShift);
  press(grid ? gui::KeyCode::kRight : gui::KeyCode::kDown, gui::kModShift);
  EXPECT_EQ(history::State(v()).list.Selection(), (std::vector<std::string>{"h1", "h2", "h3"}));
  EXPECT_EQ(SelectedID(v()), "h1") << "the first of the selection is shown";
  if (!grid) {
    EXPECT_TRUE(shows("已选择 3 项"));
    // The toolbar's delete asks for all of them (the grid's toolbar makes room for its drawer).
    std::vector<std::string> asked;
    slots_.list.request_delete = [&asked](ViewState&, const std::vector<std::string>& ids) {
      asked = ids;
    };
    Frame();
    ASSERT_TRUE(host_.Bounds("selection-delete")) << "the toolbar offers the selection's delete";
    host_.Click(host_.Center("selection-delete"));
    Frame();
    EXPECT_EQ(asked, (std::vector<std::string>{"h1", "h2", "h3"}));
    history::State(v()).list.Focus();  // the click took the keyboard to the toolbar
    Settled();
  }

  press(gui::KeyCode::kA, gui::kModCtrl);
  EXPECT_EQ(history::State(v()).list.Selection().size(), RowIDs().size());
  if (!grid) {
    EXPECT_TRUE(shows("已选择 " + std::to_string(RowIDs().size()) + " 项"));
  }
  press(grid ? gui::KeyCode::kLeft : gui::KeyCode::kUp, gui::kModNone);
  EXPECT_EQ(history::State(v()).list.Selection().size(), 1u) << "a plain move selects one again";
}

INSTANTIATE_TEST_SUITE_P(Layouts, HistoryListMultiTest, ::testing::Values("list", "grid"));

// The grid's drawer closed by its X or by Escape leaves the keyboard with the grid: the next arrow
// moves the selection, without a click first.
class HistoryDrawerCloseTest : public HistoryListKeysTest,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(HistoryDrawerCloseTest, TheGridKeepsTheKeyboard) {
  const bool by_button = GetParam();
  StartFocusedIn("grid", Items(40));
  ShowWorkspace();
  Settled();
  host_.Click(host_.Center("h1"));
  Settled();
  ASSERT_EQ(SelectedID(v()), "h1");
  ASSERT_TRUE(history::State(v()).inspector) << "a click on a card opens the drawer";
  clock.Advance(1000);  // the drawer has slid in
  Settled();
  ASSERT_TRUE(host_.Bounds("drawer-close"));
  if (by_button) {
    host_.Click(host_.Center("drawer-close"));
    Settled();
  } else {
    Press(gui::KeyCode::kEscape);
  }
  ASSERT_FALSE(history::State(v()).inspector) << "the drawer closed";
  Press(gui::KeyCode::kRight);
  EXPECT_EQ(SelectedID(v()), "h2");
}

INSTANTIATE_TEST_SUITE_P(Ways, HistoryDrawerCloseTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "ByItsButton" : "ByEscape";
                         });

// Wheeled far above the selected row or card, the window drops the page that held it: no other
// row takes its place as the cursor, and Enter uses the item the details show.
class HistoryListLayoutTest : public HistoryListKeysTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(HistoryListLayoutTest, TheSelectionLeftBehindByTheWindowIsTheOneEnterUses) {
  StartFocusedIn(GetParam(), Items(2130));
  for (int i = 0; i < 12; ++i) Press(gui::KeyCode::kEnd);
  const std::string selected = SelectedID(v());
  ASSERT_GT(live().window_offset, 0);
  for (int step = 0; step < 200 && live().window_offset > 0; ++step) {
    host_.Wheel(gui::Point{450, 350}, gui::Point{0, -2000.0f});
    Settled();
  }
  const std::vector<std::string> rows = RowIDs();
  ASSERT_EQ(std::find(rows.begin(), rows.end(), selected), rows.end())
      << "the selected row is still in the window";
  EXPECT_EQ(SelectedID(v()), selected);
  ASSERT_NE(Current(v()), nullptr);
  EXPECT_EQ(Current(v())->id, selected) << "the details show the selected item";
  EXPECT_EQ(Highlighted(), std::vector<std::string>{selected});
  Press(gui::KeyCode::kEnter);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(Used(), selected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, HistoryListLayoutTest, ::testing::Values("list", "grid"));

// Deleting the selected row moves the selection to the row after it (before it at the end of the
// history), wherever in the window the row was.
struct DeleteCase {
  const char* name;
  int items;
  int ends;   // End presses from the top
  int downs;  // Down presses after them
  int ups;    // Up presses after them
};

class HistoryListDeleteTest : public HistoryListKeysTest,
                              public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(HistoryListDeleteTest, TheSelectionMovesToTheNextRow) {
  const DeleteCase& c = GetParam();
  hooks_.request_delete = [this](ViewState& view, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) fake->Remove(id);
    DeleteLiveEntries(view, ids);
  };
  StartFocused(Items(c.items));
  for (int i = 0; i < c.ends; ++i) Press(gui::KeyCode::kEnd);
  for (int i = 0; i < c.downs; ++i) Press(gui::KeyCode::kDown);
  for (int i = 0; i < c.ups; ++i) Press(gui::KeyCode::kUp);
  const std::string doomed = SelectedID(v());
  const std::vector<std::string> rows = RowIDs();
  auto at = std::find(rows.begin(), rows.end(), doomed);
  ASSERT_NE(at, rows.end());
  const std::string expected = at + 1 != rows.end() ? *(at + 1) : *(at - 1);
  Press(gui::KeyCode::kDelete);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  Settled();
  ASSERT_FALSE(RowIDs().empty());
  ASSERT_NE(RowIDs().front(), doomed);
  ExpectOneItem(expected);
  ASSERT_NE(Current(v()), nullptr);
  EXPECT_EQ(Current(v())->id, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, HistoryListDeleteTest,
                         ::testing::Values(DeleteCase{"OnTheFirstPage", 120, 0, 3, 0},
                                           DeleteCase{"DeepInTheWindow", 2130, 14, 0, 2},
                                           DeleteCase{"LastOfTheHistory", 60, 3, 0, 0}),
                         [](const ::testing::TestParamInfo<DeleteCase>& p) {
                           return p.param.name;
                         });

// A JSON item a search finds by one of its members shows that member, the match marked, in its
// row and its card, rather than the summary alone.
TEST_F(HistoryListKeysTest, AJSONItemFoundBySearchShowsTheMemberThatMatched) {
  const std::string json =
      R"({"name":"jam","limits":{"marmaladethreshold":0.75},"flags":["feature-11"]})";
  std::vector<api::HistoryItem> items = Items(2130);
  items[1200] = desktopui::testing::TextItem("cfg-marmaladethreshold-feature-11");
  items[1200].parts[0].size = static_cast<int64_t>(json.size());
  fake->SetContent(items[1200].id, 0, json);
  // The service's JSON annotation, as the preview reader takes it from the item's text.
  previews_ = PreviewLoader{
      .can_load = [](const api::HistoryItem& item,
                     const Entry&) { return item.id.starts_with("cfg-"); },
      .refresh =
          [](const base::Context&, int, const api::HistoryItem& item, Entry& e) {
            e.preview_revision = item.revision;
            if (auto summary = builtinpreview::ReadJSONPreview(e.text))
              e.json_preview = std::make_shared<builtinpreview::JSONSummary>(*summary);
          },
  };
  StartFocused(std::move(items));
  struct Case {
    const char* query;
    const char* member;
  };
  for (const char* layout : {"list", "grid"}) {
    history::State(v()).layout = layout;
    for (const Case& c : {Case{"marmaladethreshold", R"("marmaladethreshold": 0.75)"},
                          Case{"feature-11", R"("flags"[0]: "feature-11")"}}) {
      SCOPED_TRACE(std::string(layout) + " " + c.query);
      history::State(v()).query = c.query;
      Settled();
      ASSERT_EQ(RowIDs(), std::vector<std::string>{"cfg-marmaladethreshold-feature-11"});
      ASSERT_TRUE(v().live->history_rows.entries[0].json_preview) << "the JSON preview is read";
      const bool grid = std::string_view(layout) == "grid";
      const std::string shown = grid ? cache_.cards()[0].Text : cache_.rows()[0].Excerpt;
      const std::vector<std::string>& marked =
          grid ? cache_.cards()[0].Highlight : cache_.rows()[0].Highlight;
      EXPECT_EQ(shown, c.member);
      EXPECT_EQ(marked, std::vector<std::string>{c.query});
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::history
