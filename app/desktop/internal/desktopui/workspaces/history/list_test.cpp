#include "app/desktop/internal/desktopui/workspaces/history/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/workspace.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::history {
namespace {

// A Desktop that is never polled: the tests put the entries in place themselves.
class HistoryListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_ = std::make_unique<Desktop>(base::Context::Background(clock_), fake_);
    history::InstallHistoryCommands(desk_->view());
  }
  void TearDown() override { desk_->Close(); }
  ViewState& v() { return desk_->view(); }

  void Fill(int n) {
    const char* kinds_dates[] = {"今天", "昨天", "2026-12-01", "2026-11-30"};
    v().live->history_rows.entries.clear();
    for (int i = 0; i < n; ++i) {
      Entry e;
      e.id = "h" + std::to_string(i);
      e.generated_title = false;
      e.kind = static_cast<ContentKind>(i % 5 == 2   ? kKindCode
                                        : i % 7 == 3 ? kKindFile
                                                     : kKindText);
      e.title = "条目 " + std::to_string(i) + " clipboard text";
      e.text = e.title + "\nsecond line of entry " + std::to_string(i);
      e.date = std::string(kinds_dates[(i * 4) / n]) + " 10:" + std::to_string(10 + i % 50);
      e.source = "local";
      e.size = std::to_string(100 + i) + " B";
      e.pinned = i % 11 == 0;
      v().live->history_rows.entries.push_back(std::move(e));
    }
    v().live->history_rows.EntriesChanged();
  }

  void ShowList(bool dark = false) {
    kit_ = desktopkit::For(dark);
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit_.WorkspaceCanvas()).Children([&] {
        ui.Column("stage").Grow(1).Children(
            [&] { HistoryList(kit_, ui, v(), cache_, v().live->history_rows.entries, hooks_); });
      });
    });
  }

  base::ManualClock clock_{1'700'000'000'000};
  std::shared_ptr<testing::FakeClient> fake_ = std::make_shared<testing::FakeClient>();
  std::unique_ptr<Desktop> desk_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{900, 700}, 1}};
  desktopkit::Kit kit_ = desktopkit::For(false);
  RowCache cache_;
  ListHooks hooks_;
};

TEST_F(HistoryListTest, RowsAreRebuiltOnlyWhenWhatTheyShowChanges) {
  for (const char* layout : {"list", "grid"}) {
    SCOPED_TRACE(layout);
    history::State(v()).layout = layout;
    Fill(300);
    ShowList();
    host_.Frame();
    EXPECT_EQ(cache_.built(), 300u) << "first frame builds every row";
    uint64_t rev = cache_.revision();
    host_.Frame();
    EXPECT_EQ(cache_.built(), 0u);
    EXPECT_EQ(cache_.revision(), rev) << "an unchanged model keeps the kit's revision";
    v().live->history_rows.entries[42].pinned = !v().live->history_rows.entries[42].pinned;
    v().live->history_rows.EntriesChanged();
    host_.Frame();
    EXPECT_EQ(cache_.built(), 1u) << "only the changed entry";
    EXPECT_GT(cache_.revision(), rev);
    rev = cache_.revision();
    history::State(v()).query = "clipboard";
    host_.Frame();
    EXPECT_EQ(cache_.built(), 300u) << "the highlight terms of every row changed";
    EXPECT_GT(cache_.revision(), rev);
    history::State(v()).query.clear();
  }
}

// A frame only compares the entries' revision while nothing changed, so its cost does not grow
// with the entries; an edit in place reaches the drawn row once its writer moved the revision.
TEST_F(HistoryListTest, EditsInPlaceReachTheDrawnRowAndAnUnchangedFrameStampsNothing) {
  struct Edit {
    const char* name;
    size_t row;
    std::function<void(Entry&)> edit;
    std::function<bool(const desktopkit::ItemListItem&, const desktopkit::GridItem&)> shown;
  } edits[] = {
      {"favourite toggled", 1, [](Entry& e) { e.pinned = !e.pinned; },
       [](const desktopkit::ItemListItem& r, const desktopkit::GridItem& c) {
         return r.Pinned || c.Pinned;
       }},
      {"tags changed", 2, [](Entry& e) { e.tags = {"work"}; },
       [](const desktopkit::ItemListItem& r, const desktopkit::GridItem& c) {
         return (r.Tags.size() == 1 && r.Tags[0].Label == "work") ||
                (c.Tags.size() == 1 && c.Tags[0].Label == "work");
       }},
      {"preview loaded", 4,
       [](Entry& e) {
         e.title = "读到的全文标题";
         e.text = e.title + "\nthe whole text";
       },
       [](const desktopkit::ItemListItem& r, const desktopkit::GridItem& c) {
         return r.Title == "读到的全文标题" || c.Title == "读到的全文标题";
       }},
      // The service annotated the item after its detail was read: a new revision, the same text.
      {"colour annotated", 6,
       [](Entry& e) {
         e.color_preview = std::make_shared<builtinpreview::RGBColor>();
         e.preview_revision = 2;
       },
       [](const desktopkit::ItemListItem& r, const desktopkit::GridItem& c) {
         return r.ColorSwatch.has_value() || c.ColorSwatch.has_value();
       }},
  };
  for (const char* layout : {"list", "grid"}) {
    SCOPED_TRACE(layout);
    history::State(v()).layout = layout;
    const bool grid = std::string_view(layout) == "grid";
    Fill(300);
    ShowList();
    host_.Frame();
    host_.Frame();
    EXPECT_EQ(cache_.stamped(), 0u) << "nothing changed: no entry is looked at";
    EXPECT_EQ(cache_.built(), 0u);
    for (const Edit& e : edits) {
      SCOPED_TRACE(e.name);
      e.edit(v().live->history_rows.entries[e.row]);
      v().live->history_rows.EntriesChanged();
      host_.Frame();
      EXPECT_EQ(cache_.built(), 1u) << "only the edited row is rebuilt";
      desktopkit::ItemListItem row = grid ? desktopkit::ItemListItem{} : cache_.rows()[e.row];
      desktopkit::GridItem card = grid ? cache_.cards()[e.row] : desktopkit::GridItem{};
      EXPECT_TRUE(e.shown(row, card));
      host_.Frame();
      EXPECT_EQ(cache_.stamped(), 0u);
    }
    std::vector<std::string> drawn;
    const gui::Tree& t = host_.LastTree();
    for (uint32_t i = 0; i < t.size(); ++i) {
      if (t.at(i).kind == gui::NodeKind::kText) drawn.emplace_back(t.Text(t.at(i)));
    }
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "读到的全文标题"), drawn.end())
        << "the rebuilt row is what the kit draws";
    // A write that changes nothing a row shows rebuilds nothing and keeps the kit's revision.
    uint64_t rev = cache_.revision();
    v().live->history_rows.entries[7].sync_state = "synced";
    v().live->history_rows.EntriesChanged();
    host_.Frame();
    EXPECT_EQ(cache_.stamped(), 300u);
    EXPECT_EQ(cache_.built(), 0u);
    EXPECT_EQ(cache_.revision(), rev);
  }
}

// The rows show source names the view holds beside the entries: the sources the search offers and
// the paired devices. A change of a name rebuilds the rows; the same names read again (as with
// every page the service's state is) rebuild none.
TEST_F(HistoryListTest, RowsFollowTheSourceNamesOfTheView) {
  struct Step {
    const char* name;
    std::function<void(ViewState&)> change;
    size_t built;
    const char *phone, *tablet;  // what the rows of the two sources show
  } steps[] = {
      {"the service's state read again",
       [](ViewState& v) {
         ++v.live->suggestion_sources_revision;
         v.live->roster.devices = std::vector<Device>(v.live->roster.devices);
       },
       0, "我的手机", "已移除设备"},
      {"a source renamed", [](ViewState& v) { v.live->catalogue["source"][0].label = "工作手机"; },
       300, "工作手机", "已移除设备"},
      {"a device's ID now names a source",
       [](ViewState& v) { v.live->roster.devices[0].device_id = "tablet-1"; }, 300, "工作手机",
       "客厅平板"},
  };
  v().live->catalogue["source"] = {{"phone-1", "我的手机", {}}};
  v().live->roster.devices = {Device{.id = "peer-1", .name = "客厅平板", .device_id = "other"}};
  Fill(300);
  v().live->history_rows.entries[5].source = "phone-1";
  v().live->history_rows.entries[6].source = "tablet-1";
  v().live->history_rows.EntriesChanged();
  ShowList();
  host_.Frame();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(v());
    host_.Frame();
    EXPECT_EQ(cache_.built(), step.built);
    EXPECT_TRUE(cache_.rows()[5].Subtitle.starts_with(step.phone)) << cache_.rows()[5].Subtitle;
    EXPECT_TRUE(cache_.rows()[6].Subtitle.starts_with(step.tablet)) << cache_.rows()[6].Subtitle;
  }
}

// The kept rows are handed to the kit as they are, their actions bound when a row is built: an
// unchanged frame keeps them, a rebuilt row's action names its new entry.
TEST_F(HistoryListTest, KeptRowsKeepActionsForTheirCurrentEntries) {
  for (const char* layout : {"list", "grid"}) {
    SCOPED_TRACE(layout);
    history::State(v()).layout = layout;
    Fill(30);
    ShowList();
    host_.Frame();
    host_.Frame();
    ASSERT_EQ(cache_.built(), 0u);
    bool grid = std::string_view(layout) == "grid";
    auto copy = [&](size_t i) {
      std::function<void()>& f = grid ? cache_.cards()[i].OnCopy : cache_.rows()[i].OnCopy;
      ASSERT_TRUE(f);
      f();
    };
    copy(3);
    EXPECT_EQ(SelectedID(v()), "h3") << "bound on the first frame, kept over the second";
    EXPECT_EQ(grid ? cache_.grid_props().Items.size() : cache_.list_props().Items.size(), 30u);
    v().live->history_rows.entries[5].id = "moved";
    v().live->history_rows.EntriesChanged();
    host_.Frame();
    EXPECT_EQ(cache_.built(), 1u);
    copy(5);
    EXPECT_EQ(SelectedID(v()), "moved");
    copy(4);
    EXPECT_EQ(SelectedID(v()), "h4");
  }
}

// The loaded window moves through the history a page at a time: the entries that stay keep their
// records (and their actions), and only the ones that arrived are built.
TEST_F(HistoryListTest, EntriesThatMoveKeepTheirRecordsAndOnlyNewOnesAreBuilt) {
  struct Move {
    const char* name;
    std::function<void(std::vector<Entry>&)> apply;
    size_t built;
  };
  auto entry = [](const std::string& id) {
    Entry e;
    e.id = id;
    e.title = "新条目 " + id;
    e.text = e.title;
    e.date = "今天 10:00";
    e.source = "local";
    return e;
  };
  auto append = [&](std::vector<Entry>& es, int from, int n) {
    for (int i = from; i < from + n; ++i) es.push_back(entry("n" + std::to_string(i)));
  };
  const Move moves[] = {
      {"a page appended", [&](std::vector<Entry>& es) { append(es, 0, 50); }, 50},
      {"the first page dropped for the next one",
       [&](std::vector<Entry>& es) {
         es.erase(es.begin(), es.begin() + 50);
         append(es, 100, 50);
       },
       50},
      {"a new item on top", [&](std::vector<Entry>& es) { es.insert(es.begin(), entry("top")); },
       1},
  };
  for (const char* layout : {"list", "grid"}) {
    const bool grid = std::string_view(layout) == "grid";
    for (const Move& m : moves) {
      SCOPED_TRACE(std::string(layout) + ": " + m.name);
      history::State(v()).layout = layout;
      Fill(200);
      ShowList();
      host_.Frame();
      std::vector<Entry>& es = v().live->history_rows.entries;
      m.apply(es);
      v().live->history_rows.EntriesChanged();
      host_.Frame();
      EXPECT_EQ(cache_.built(), m.built);
      ASSERT_EQ(grid ? cache_.cards().size() : cache_.rows().size(), es.size());
      for (size_t i = 0; i < es.size(); ++i) {
        const desktopkit::ItemListItem* row = grid ? nullptr : &cache_.rows()[i];
        const desktopkit::GridItem* card = grid ? &cache_.cards()[i] : nullptr;
        ASSERT_EQ(grid ? card->ID : row->ID, es[i].id) << i;
        EXPECT_EQ(grid ? card->Title : row->Title,
                  grid ? BuildGridCard(v(), es[i], {}).Title : BuildListRow(v(), es[i], {}).Title)
            << i;
      }
      // A kept record's action names its entry, wherever it moved.
      for (size_t i : {size_t(0), es.size() / 2, es.size() - 1}) {
        std::function<void()>& copy = grid ? cache_.cards()[i].OnCopy : cache_.rows()[i].OnCopy;
        ASSERT_TRUE(copy);
        copy();
        EXPECT_EQ(SelectedID(v()), es[i].id);
      }
    }
  }
}

TEST_F(HistoryListTest, DateGroupsAndVisibleRange) {
  Fill(400);
  ShowList();
  host_.Frame();
  host_.Frame();
  ASSERT_EQ(cache_.groups().size(), 4u);
  EXPECT_EQ(cache_.groups()[0].ID, "今天");
  EXPECT_EQ(cache_.groups()[0].Count, 100);
  auto [first, last] = history::State(v()).list.VisibleRange();
  EXPECT_EQ(first, 0);
  EXPECT_GT(last, 0);
  EXPECT_LT(last, 40) << "only the rows in view are drawn";
}

TEST_F(HistoryListTest, SelectionRepairMovesToTheFirstEntryOrClears) {
  Fill(5);
  SetSelectedID(v(), "gone");
  RepairSelection(v());
  EXPECT_EQ(SelectedID(v()), "h0");
  SetSelectedID(v(), "h3");
  RepairSelection(v());
  EXPECT_EQ(SelectedID(v()), "h3") << "a listed selection stays";
  v().live->history_rows.entries.clear();
  RepairSelection(v());
  EXPECT_EQ(SelectedID(v()), "");
  EXPECT_TRUE(history::State(v()).list.Selection().empty());
}

TEST_F(HistoryListTest, EscapePrecedence) {
  Fill(3);
  SetSelectedID(v(), "h1");
  struct Case {
    const char* name;
    std::function<void(ViewState&)> set;
    EscapeAction want;
  } cases[] = {
      {"nothing to do", [](ViewState&) {}, EscapeAction::kNone},
      {"open drawer",
       [](ViewState& s) {
         history::State(s).layout = "grid";
         history::State(s).inspector = true;
       },
       EscapeAction::kCloseDrawer},
      {"drawer wins over an empty filtered page",
       [](ViewState& s) {
         history::State(s).layout = "grid";
         history::State(s).inspector = true;
         history::State(s).query = "x";
       },
       EscapeAction::kCloseDrawer},
      {"filtered page with entries", [](ViewState& s) { history::State(s).query = "x"; },
       EscapeAction::kNone},
      {"kind that cannot be searched", [](ViewState& s) { history::State(s).kind = "代码"; },
       EscapeAction::kClearFilters},
      {"tag editor open",
       [](ViewState& s) {
         history::State(s).kind = "链接";
         history::State(s).tag_editor_open = true;
       },
       EscapeAction::kNone},
  };
  WorkspaceChrome chrome;
  for (const Case& c : cases) {
    history::State(v()).layout = "list";
    history::State(v()).inspector = false;
    history::State(v()).query.clear();
    history::State(v()).kind.clear();
    history::State(v()).tag_editor_open = false;
    c.set(v());
    EXPECT_EQ(HistoryEscape(v(), chrome), c.want) << c.name;
  }
}

TEST_F(HistoryListTest, EscapeLeavesOpenPanelsAlone) {
  history::State(v()).kind = "代码";  // no entries, search unavailable
  bool filter = false, narrow = false, was_narrow = false, tags = false;
  WorkspaceChrome chrome{
      .narrow_search_open = &narrow, .was_narrow = &was_narrow, .filter_open = &filter};
  EXPECT_EQ(HistoryEscape(v(), chrome), EscapeAction::kClearFilters);
  struct Case {
    const char* name;
    std::function<void(WorkspaceChrome&)> set;
  } cases[] = {
      {"tag manager", [&](WorkspaceChrome& c) { c.tags_open = &(tags = true); }},
      {"dialog", [](WorkspaceChrome& c) { c.dialog_open = true; }},
      {"filter panel", [](WorkspaceChrome& c) { *c.filter_open = true; }},
      {"narrow takeover", [](WorkspaceChrome& c) { *c.narrow_search_open = true; }},
  };
  for (const Case& c : cases) {
    WorkspaceChrome each = chrome;
    filter = narrow = tags = false;
    c.set(each);
    EXPECT_EQ(HistoryEscape(v(), each), EscapeAction::kNone) << c.name;
  }
  // The grid's drawer too waits while the filter panel is open, so that Escape closes the panel.
  history::State(v()).kind.clear();
  Fill(3);
  SetSelectedID(v(), "h1");
  history::State(v()).layout = "grid";
  history::State(v()).inspector = true;
  filter = true;
  EXPECT_EQ(HistoryEscape(v(), chrome), EscapeAction::kNone) << "filter panel over the drawer";
  filter = false;
  EXPECT_EQ(HistoryEscape(v(), chrome), EscapeAction::kCloseDrawer);
}

TEST(NarrowToolbar, TakeoverFollowsTheSearchInUse) {
  struct Case {
    const char* name;
    bool was_narrow, narrow, focused, filter, open_before, want_open;
  } cases[] = {
      {"entering with focus", false, true, true, false, false, true},
      {"entering with the filter panel", false, true, false, true, false, true},
      {"entering unused", false, true, false, false, true, false},
      {"staying narrow keeps it", true, true, false, false, true, true},
      {"leaving closes it", true, false, true, true, true, false},
  };
  for (const Case& c : cases) {
    bool was = c.was_narrow, open = c.open_before, filter = c.filter;
    WorkspaceChrome chrome{.narrow_search_open = &open,
                           .was_narrow = &was,
                           .filter_open = &filter,
                           .search_focused = c.focused};
    FollowNarrowToolbar(c.narrow, chrome);
    EXPECT_EQ(open, c.want_open) << c.name;
    EXPECT_EQ(was, c.narrow) << c.name;
  }
}

TEST_F(HistoryListTest, ClickInTheGridOpensTheDrawer) {
  history::State(v()).layout = "grid";
  Fill(20);
  ShowList();
  host_.Frame();
  host_.Frame();
  gui::Point p = host_.Center("h2");
  ASSERT_GE(p.x, 0);
  host_.Click(p);
  host_.Frame();
  EXPECT_EQ(SelectedID(v()), "h2");
  EXPECT_TRUE(history::State(v()).inspector);
  EXPECT_TRUE(history::State(v()).detail_open);
  history::State(v()).inspector = history::State(v()).detail_open = false;
  host_.Click(p);
  host_.Frame();
  EXPECT_TRUE(history::State(v()).inspector) << "a click on the selected card opens it again";
}

// A wheel step moves the drawn cards by copying their pixels: a card whose entry changed, a
// change of theme or of the card size in the same frame must still be painted anew, so that every
// step looks as a whole repaint of it does.
TEST_F(HistoryListTest, ScrollingTheGridLooksAsAWholeRepaint) {
  history::State(v()).layout = "grid";
  Fill(300);
  ShowList();
  host_.Frame();
  host_.Frame();
  auto edit = [&](int from_first, auto&& change) {
    const int64_t first = history::State(v()).list.VisibleRange().first;
    change(v().live->history_rows.entries[size_t(first + from_first)]);
    v().live->history_rows.EntriesChanged();
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"plain", [] {}},
      {"a shown card's title and text edited",
       [&] {
         edit(6, [](Entry& e) {
           e.title = "改过的标题 edited title";
           e.text = e.title + "\nand a different second line";
         });
       }},
      {"a shown card pinned", [&] { edit(3, [](Entry& e) { e.pinned = !e.pinned; }); }},
      {"plain again", [] {}},
      {"dark theme", [&] { ShowList(true); }},
      {"larger cards", [&] { history::State(v()).grid_size = 0.9; }},
      {"light theme", [&] { ShowList(false); }},
      {"plain at the end", [] {}},
  };
  const gui::Size size{900, 700};
  int copied = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    host_.Wheel(gui::Point{450, 350}, gui::Point{0, 90});
    copied += host_.Frame().copied.has_value();
    // The hover follows the card now under the pointer, and the scroll bar hides.
    clock_.Advance(2000);
    host_.Frame();
    host_.Frame();
    std::vector<gui::Color> shown;
    for (int y = 0; y < int(size.h); ++y) {
      for (int x = 0; x < int(size.w); ++x) shown.push_back(host_.PixelAt(x, y));
    }
    host_.Resize(size, 1);  // a fresh surface: the next frame paints everything
    host_.Frame();
    int differing = 0;
    for (int y = 0; y < int(size.h); ++y) {
      for (int x = 0; x < int(size.w); ++x) {
        differing += !(shown[size_t(y) * size_t(size.w) + size_t(x)] == host_.PixelAt(x, y));
      }
    }
    EXPECT_EQ(differing, 0);
  }
  EXPECT_GE(copied, 3) << "plain wheel steps move the cards by copying";
}

// The workspace drawn the way the shell draws it: the split view around its content.
class HistoryWorkspaceTest : public HistoryListTest {
 protected:
  void ShowWorkspace(bool dark = false) {
    kit_ = desktopkit::For(dark);
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit_.WorkspaceCanvas()).Children([&] {
        WorkspaceLayout l = HistoryWorkspace(ui, v(), kit_, slots_, chrome_);
        l.props.ContentScale = 1;
        l.props.WorkspaceCornerRadius = 8;
        props_ = l.props;
        desktopkit::SplitView(kit_, ui, l.props, l.content);
        if (l.overlay) l.overlay();
      });
    });
  }
  WorkspaceSlots slots_;
  WorkspaceChrome chrome_;
  desktopkit::SplitViewProps props_;
};

TEST_F(HistoryWorkspaceTest, DetailsShowBesideTheListAndInTheDrawer) {
  Fill(20);
  SetSelectedID(v(), "h1");
  std::vector<std::string> docked;
  slots_.detail_slots.dock = [&](const Entry& e) { docked.push_back(e.id); };
  ShowWorkspace();
  host_.Frame();
  host_.Frame();
  EXPECT_TRUE(host_.Bounds("detail-s1-stage").has_value()) << "the pane by default";
  EXPECT_TRUE(host_.Bounds("provenance").has_value());
  ASSERT_FALSE(docked.empty());
  EXPECT_EQ(docked.back(), "h1");

  history::State(v()).layout = "grid";
  history::State(v()).inspector = history::State(v()).detail_open = true;
  host_.SetSize({1200, 700});
  host_.Frame();
  clock_.Advance(1000);
  host_.Frame();
  EXPECT_FALSE(host_.Bounds("detail-s1-stage").has_value());
  EXPECT_TRUE(host_.Bounds("drawer-root").has_value());
  EXPECT_TRUE(host_.Bounds("sub-meta").has_value()) << "the drawer's body by default";
  EXPECT_TRUE(host_.Bounds("drawer-tags").has_value());
}

TEST_F(HistoryWorkspaceTest, SelectionSubtitleAndEscape) {
  Fill(300);
  SetSelectedID(v(), "gone");
  ShowWorkspace();
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(SelectedID(v()), "h0") << "a selection that left the results moves to the top";
  EXPECT_EQ(props_.Subtitle, "300");
  EXPECT_EQ(props_.Title, "全部");
  ASSERT_TRUE(props_.DetailOpen);
  EXPECT_FALSE(props_.DrawerOpen);
  EXPECT_TRUE(host_.Bounds("h3").has_value()) << "rows in view are drawn";
  EXPECT_FALSE(host_.Bounds("h250").has_value()) << "rows far below are not";

  history::State(v()).kind = "代码";
  host_.Frame();
  EXPECT_EQ(props_.Subtitle, "—");
  EXPECT_EQ(SelectedID(v()), "") << "an empty result empties the selection";
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_EQ(history::State(v()).kind, "") << "Escape clears every filter";
  EXPECT_EQ(history::State(v()).nav.Value, "all");

  history::State(v()).layout = "grid";
  SetSelectedID(v(), "h1");
  history::State(v()).inspector = history::State(v()).detail_open = true;
  host_.Frame();
  EXPECT_TRUE(props_.DrawerOpen);
  EXPECT_FALSE(props_.DetailOpen) << "no narrow detail flag in the grid";
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_FALSE(history::State(v()).inspector) << "Escape closes the drawer";
  EXPECT_FALSE(history::State(v()).detail_open);
}

TEST_F(HistoryWorkspaceTest, ColdStartShowsSkeletonsOnlyAfter120ms) {
  v().live->history_rows.entries.clear();
  v().live->history_rows.EntriesChanged();
  v().live->loaded = false;
  v().live->foreground_loading = true;
  v().live->loading_since = clock_.Now();
  ShowWorkspace();
  clock_.Advance(100);
  host_.Frame();
  EXPECT_FALSE(host_.Bounds("cold-list")) << "a quick load shows nothing";
  EXPECT_FALSE(props_.ToolbarLoading);
  EXPECT_EQ(props_.Subtitle, "");
  clock_.Advance(30);
  host_.Frame();
  EXPECT_TRUE(host_.Bounds("cold-list"));
  EXPECT_TRUE(host_.Bounds("cold-detail")) << "the detail side of a wide list";
  EXPECT_TRUE(props_.ToolbarLoading);
  history::State(v()).layout = "grid";
  host_.Frame();
  EXPECT_TRUE(host_.Bounds("cold-grid"));
  EXPECT_FALSE(host_.Bounds("cold-detail"));
  history::State(v()).layout = "list";
  v().compact = true;
  host_.Frame();
  EXPECT_TRUE(host_.Bounds("cold-list"));
  EXPECT_FALSE(host_.Bounds("cold-detail")) << "no cold detail pane in a compact window";
  v().compact = false;
  v().live->loaded = true;
  host_.Frame();
  EXPECT_TRUE(host_.Bounds("history-loading")) << "a later load with nothing shown";
}

TEST_F(HistoryWorkspaceTest, CardSizeControlOnlyInAWideGrid) {
  Fill(10);
  ShowWorkspace();
  host_.Frame();
  EXPECT_FALSE(host_.Bounds("card-size-group")) << "list layout";
  history::State(v()).layout = "grid";
  host_.Frame();
  clock_.Advance(110);
  host_.Frame();
  auto half = host_.Bounds("card-size-reveal");
  ASSERT_TRUE(half);
  EXPECT_GT(half->w, 0);
  EXPECT_LT(half->w, 124) << "still opening";
  clock_.Advance(200);
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(host_.Bounds("card-size-reveal")->w, 124);
  EXPECT_TRUE(host_.Bounds("card-size-group"));
  v().compact = true;
  host_.ui().SetReducedMotion(true);
  host_.Frame();
  host_.Frame();
  EXPECT_FALSE(host_.Bounds("card-size-group")) << "compact window: at once under reduced motion";
}

TEST_F(HistoryWorkspaceTest, GridDrawerPagesAndCloses) {
  Fill(30);
  history::State(v()).layout = "grid";
  SetSelectedID(v(), "h0");
  history::State(v()).inspector = history::State(v()).detail_open = true;
  host_.SetSize({1200, 700});
  ShowWorkspace();
  host_.Frame();
  clock_.Advance(500);
  host_.Frame();
  ASSERT_TRUE(host_.Bounds("drawer-root")) << "the drawer shows the selected entry";
  host_.Click(host_.Center("prev"));
  host_.Frame();
  EXPECT_EQ(SelectedID(v()), "h29") << "back from the first wraps to the last";
  clock_.Advance(500);
  host_.Frame();
  host_.Click(host_.Center("drawer-close"));
  host_.Frame();
  EXPECT_FALSE(history::State(v()).inspector);
  EXPECT_FALSE(history::State(v()).detail_open);
}

TEST_F(HistoryWorkspaceTest, Screenshots) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "ZUVI_SCREENSHOT_DIR not set";
  Fill(300);
  for (bool dark : {false, true}) {
    for (const char* layout : {"list", "grid"}) {
      history::State(v()).layout = layout;
      ShowWorkspace(dark);
      host_.Frame();
      clock_.Advance(1000);
      host_.Frame();
      std::filesystem::path out =
          std::filesystem::path(dir) /
          (std::string("workspace-") + layout + (dark ? "-dark" : "-light") + ".png");
      ASSERT_TRUE(host_.SavePng(out).has_value());
    }
    history::State(v()).layout = "grid";
    SetSelectedID(v(), "h3");
    history::State(v()).inspector = history::State(v()).detail_open = true;
    host_.SetSize({1200, 700});
    host_.Frame();
    clock_.Advance(1000);
    host_.Frame();
    ASSERT_TRUE(host_
                    .SavePng(std::filesystem::path(dir) / (std::string("workspace-drawer") +
                                                           (dark ? "-dark" : "-light") + ".png"))
                    .has_value());
    history::State(v()).inspector = history::State(v()).detail_open = false;
    host_.SetSize({900, 700});
  }
}

// Screenshots of the list and the grid in both appearances, written when asked for.
TEST_F(HistoryListTest, Screenshots) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "ZUVI_SCREENSHOT_DIR not set";
  Fill(300);
  for (bool dark : {false, true}) {
    for (const char* layout : {"list", "grid"}) {
      history::State(v()).layout = layout;
      ShowList(dark);
      host_.Frame();
      host_.Frame();
      std::filesystem::path out =
          std::filesystem::path(dir) /
          (std::string("history-") + layout + (dark ? "-dark" : "-light") + ".png");
      ASSERT_TRUE(host_.SavePng(out).has_value());
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::history
