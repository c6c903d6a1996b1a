#include "app/desktop/internal/desktopui/windows/quick/row_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"
#include "base/random.h"
#include "gui/headless_host.h"
#include "gui/picture_compare.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;

std::string Render(const std::vector<MarkedRun>& runs) {
  std::string out;
  for (const MarkedRun& r : runs) out += r.marked ? "[" + r.text + "]" : r.text;
  return out;
}

TEST(MarkedRunsTest, TypedTextWhilePendingAndTheServicesRangesOnceSettled) {
  struct Case {
    const char* name;
    std::string title;
    std::string query;
    bool pending;
    std::vector<HighlightRange> highlights;
    std::string want;
  } cases[] = {
      {"two lines on one, pending", "Hello\nWorld", "o w", true, {{1, 3}}, "Hell[o W]orld"},
      {"settled: the service's ranges", "Hello\nWorld", "o w", false, {{1, 3}}, "H[el]lo World"},
      {"settled without ranges: typed text", "Hello", "LL", false, {}, "He[ll]o"},
      {"capitals match any case", "hello HELLO", "HeLLo", true, {}, "[hello] [HELLO]"},
      {"overlaps extend the run", "aaaa", "aa", true, {}, "[aaaa]"},
      {"blanks mark nothing", "a b", "   ", true, {}, "a b"},
      {"code points, not bytes", "剪贴板历史", "贴板", true, {}, "剪[贴板]历史"},
      {"one code point lowered at a time", "ÀB", "àb", true, {}, "[ÀB]"},
      {"ranges past the end are cut", "abc", "", false, {{2, 10}}, "ab[c]"},
  };
  for (const Case& c : cases) {
    PanelEntry e{.highlights = c.highlights, .title = c.title};
    EXPECT_EQ(Render(MarkedRuns(c.query, c.pending, e)), c.want) << c.name;
  }
}

TEST(FileNamesTest, SingleNameAndExtensionBadge) {
  struct Case {
    std::string text, title;
    std::string single, badge;
  } cases[] = {
      {"/home/u/report.PDF", "report.PDF", "/home/u/report.PDF", "PDF"},
      {"  archive.tar.gz \n", "", "archive.tar.gz", "GZ"},
      {"README", "README", "README", ""},
      {".bashrc", "", ".bashrc", ""},
      {"notes.", "", "notes.", ""},
      {"photo.jpeg2000", "", "photo.jpeg2000", ""},
      {"notes.md~", "", "notes.md~", ""},
      {"C:\\docs\\a.txt", "", "C:\\docs\\a.txt", "TXT"},
      {"a.txt\nb.txt", "2 files", "", "TXT"},
      {"\n \n", " title.doc ", "title.doc", "DOC"},
  };
  for (const Case& c : cases) {
    PanelEntry e{.title = c.title, .text = c.text, .kind = "文件"};
    EXPECT_EQ(SingleFileName(e), c.single) << c.text;
    EXPECT_EQ(FileExtensionBadge(e), c.badge) << c.text;
  }
}

class RowViewTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(12));
    Start();
    host.SetView([this](gui::Ui& ui) { PanelView(ui, kit, s(), waker); });
    ApplySearch(s());
    for (int i = 0; i < 200; ++i) {
      int seen = waker->count();
      host.Frame();
      if (s().rows.size() == 12 && Idle()) break;
      if (!waker->WaitPast(seen)) break;
    }
    ASSERT_EQ(s().rows.size(), 12u);
    host.Frame();
    host.Frame();
  }
  std::optional<gui::Rect> Row(int i) const { return host.Bounds(s().rows[i].id); }
  bool ShowsText(std::string_view text) const {
    const gui::Tree& t = host.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text) return true;
    }
    return false;
  }
  PanelState& s() const { return *state; }

  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{kPanelWidth, 800}, 1}};
};

TEST_F(RowViewTest, RowsAreThirtyHighAndTheFirstNineShowTheirNumbers) {
  std::optional<gui::Rect> first = Row(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_FLOAT_EQ(first->h, 30);
  EXPECT_TRUE(ShowsText("Ctrl+1"));
  EXPECT_TRUE(ShowsText("Ctrl+9"));
  EXPECT_FALSE(ShowsText("Ctrl+10"));
}

TEST_F(RowViewTest, ThePointerTakesTheAnchorUntilAKeyIsPressed) {
  SelectRow(s(), 2);
  host.Frame();
  host.Frame();
  const gui::Rect second = *Row(2), fifth = *Row(5);
  // The pointer comes to rest on row 5: it is hovered and the satellite's anchor follows it.
  host.MovePointer({fifth.x + 40, fifth.y + fifth.h / 2});
  host.Frame();
  host.Frame();
  EXPECT_EQ(s().hovered, 5);
  EXPECT_FALSE(s().keyboard);
  EXPECT_FLOAT_EQ(s().anchor.y, fifth.y);
  EXPECT_EQ(s().selected, 2);
  // One arrow key: the selection moves and the anchor goes with it; the resting pointer does not
  // take it back.
  host.PressKey(gui::KeyCode::kDown);
  host.Frame();
  host.Frame();
  host.Frame();
  EXPECT_TRUE(s().keyboard);
  EXPECT_EQ(s().selected, 3);
  EXPECT_FLOAT_EQ(s().anchor.y, Row(3)->y);
  EXPECT_GT(s().anchor.y, second.y);
}

TEST_F(RowViewTest, TheRowsOnShowHaveTheirDetailsRead) {
  // No preview is due yet (the clock stands still): the reads are the list's own.
  for (int i = 0; i < 200 && fake->calls("HistoryContent") == 0; ++i) {
    int seen = waker->count();
    host.Frame();
    if (fake->calls("HistoryContent") > 0 || !waker->WaitPast(seen)) break;
  }
  EXPECT_GT(fake->calls("HistoryContent"), 0);
  EXPECT_TRUE(s().preview_id.empty());
}

// A busy machine draws seldom, so one frame can carry several clicks: none is lost, and every row
// is still drawn (the next frame's clicks land on them).
TEST_F(RowViewTest, SeveralClicksInOneFrameEachAct) {
  AttachController();
  system->OpenWithTarget(::zuvi::quickpanel::Target{.ID = 7, .Name = "Editor"});
  struct Click {
    int row;
    uint8_t mods;
  };
  struct Case {
    const char* name;
    std::vector<Click> clicks;
    std::vector<int> ticked;  // rows, in the selection's order
    int selected;
    bool pasted;
  } cases[] = {
      {"two Ctrl+clicks tick both", {{1, gui::kModCtrl}, {5, gui::kModCtrl}}, {1, 5}, 5, false},
      {"three in multi-select",
       {{0, gui::kModCtrl}, {4, gui::kModCtrl}, {9, gui::kModCtrl}},
       {0, 4, 9},
       9,
       false},
      // Last: the paste ends the opening.
      {"a click after the one that pastes is moot",
       {{6, gui::kModNone}, {7, gui::kModNone}},
       {},
       6,
       true},
  };
  for (const Case& c : cases) {
    ClearMultiSelection(s());
    ExitMultiSelect(s());
    host.Frame();
    std::vector<gui::Rect> rows;
    for (int i = 0; i < 12; ++i) rows.push_back(*Row(i));
    for (const Click& k : c.clicks) {
      const gui::Rect& r = rows[static_cast<size_t>(k.row)];
      host.Click({r.x + 40, r.y + r.h / 2}, gui::PointerButton::kLeft, k.mods);
    }
    host.Frame();
    std::vector<std::string> want;
    for (int row : c.ticked) want.push_back(s().rows[static_cast<size_t>(row)].id);
    EXPECT_EQ(s().multi_ids, want) << c.name;
    EXPECT_EQ(s().selected, c.selected) << c.name;
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(Row(i).has_value()) << c.name << " row " << i;
    DrainUI();
    EXPECT_EQ(clipboard->applied.size(), c.pasted ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(clipboard->applied, std::vector<std::string>{s().rows[6].id});
}

// A title too long for its row at the panel's size still shows its first match, marked: a
// preview begins up to 24 characters before the match, more than a row of the panel holds in
// Chinese and in Latin text of wide letters.
TEST_F(RowViewTest, ARowTooNarrowForItsTitleShowsItsFirstMatch) {
  const struct {
    std::string title, match;
    std::vector<HighlightRange> highlights;
  } rows[] = {
      {"…ut labore et dolore magna aliqua. Ut enim ad minim veniam", "magna", {{21, 26}}},
      {"…起吃午饭再去图书馆看书最后回家做晚饭准备明天的会议材料", "会议", {{24, 26}}},
      {"…WWWWWWWWWWWWWWWWWWWWWWW clipboard history", "clipboard", {{25, 34}}},
  };
  ASSERT_TRUE(FrameUntil([&] { return v().live->detail_reads.empty(); }));
  for (size_t i = 0; i < std::size(rows); ++i) {
    s().rows[i].title = rows[i].title;
    s().rows[i].highlights = rows[i].highlights;
  }
  host.Frame();
  host.Frame();
  const std::vector<gui::ShownText> texts = host.ShownTexts();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    auto title = std::ranges::find(texts, row.title, &gui::ShownText::text);
    ASSERT_NE(title, texts.end());
    EXPECT_LT(title->shown.size(), row.title.size()) << "the title fits its row";
    EXPECT_NE(title->shown.find(row.match), std::string::npos) << title->shown;
    EXPECT_LE(title->box.x + title->box.w, float(kPanelWidth));
  }
}

// The service's matches are marked under the letters they cover, in Latin and Chinese titles,
// after wide and narrow letters, on the current row and cut by the ellipsis, at 1x and 2x, as the
// reference pictures in testdata/ show. To accept a new look on purpose, run with
// ZUVI_SCREENSHOT_DIR=<folder> and copy the pictures written there into testdata/.
TEST_F(RowViewTest, TheMatchesAreMarkedUnderTheirLetters) {
  const struct {
    std::string title;
    std::vector<HighlightRange> highlights;
  } rows[] = {
      {"Search the clipboard history", {{11, 20}}},
      {"剪贴板历史记录 clipboard", {{0, 2}, {8, 12}}},
      {"WWWW mmmm iiii clipboard and a much longer tail of words that runs out of the row",
       {{5, 9}, {15, 24}, {60, 66}}},
      {"    indented clipboard text", {{13, 22}}},
  };
  const char* asked = std::getenv("ZUVI_SCREENSHOT_DIR");
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zuvi-marks-" + base::RandomHex(8));
  std::filesystem::create_directories(dir);
  for (float scale : {1.0f, 2.0f}) {
    // The rows' details load on workers, and the rows are built again when they land, which
    // would undo what is set here: every load in flight lands first.
    ASSERT_TRUE(FrameUntil([&] { return v().live->detail_reads.empty(); }));
    for (PanelEntry& row : s().rows) row.age = "12:00";  // not the machine's time zone
    for (size_t i = 0; i < std::size(rows); ++i) {
      s().rows[i].title = rows[i].title;
      s().rows[i].highlights = rows[i].highlights;
    }
    gui::HeadlessHost pictured{clock, gui::HeadlessOptions{{kPanelWidth, 250}, scale}};
    pictured.SetView([this](gui::Ui& ui) { PanelView(ui, kit, s(), waker); });
    for (int i = 0; i < 5; ++i) {
      clock.Advance(100);
      pictured.Frame();
    }
    const std::string name = std::string("quickpanel-marks-") + (scale > 1 ? "2x" : "1x") + ".png";
    ASSERT_TRUE(pictured.SavePng(dir / name));
    if (asked != nullptr && *asked != 0) {
      ASSERT_TRUE(pictured.SavePng(std::filesystem::path(asked) / name));
    }
    EXPECT_LT(gui::DifferingPixelShare(dir / name, std::filesystem::path("testdata") / name), 0.01)
        << name << " differs from testdata/" << name << " (painted in " << dir << ")";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
