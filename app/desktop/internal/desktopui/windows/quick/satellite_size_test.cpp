#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::PanelFixture;

class SatelliteSizeTest : public PanelFixture {
 protected:
  void SetUp() override {
    Start();
    LiveState& live = *v().live;
    live.catalogue["tag"] = {{"t1", "", {}}, {"t2", "", {}}, {"t3", "", {}},
                             {"t4", "", {}}, {"t5", "", {}}, {"t6", "", {}}};
  }
  void SetQuery(std::string_view q) {
    s().query = std::string(q);
    s().query_start = s().query_end = RuneLength(q);
    QueryChanged(s());
  }
  // A measurer that counts its calls and answers fixed metrics.
  void InstallMeasurer(float width, float height) {
    s().measure_text = [this, width, height](std::string_view, const gui::TextStyle&, float) {
      ++measured;
      return gui::TextMetrics{.width = width, .height = height};
    };
  }
  // One previewed text entry.
  void Preview(PanelEntry e) {
    e.id = e.id.empty() ? "p1" : e.id;
    s().entries = {e};
    s().rows = {e};
    s().preview_id = e.id;
  }
  int measured = 0;
};

TEST_F(SatelliteSizeTest, EstimatedTextSizes) {
  struct Case {
    std::string_view text;
    double width, size, want;
  };
  const std::vector<Case> heights = {
      {"", 100, 14, 14 * 1.45},        // an empty text is one line
      {"abc", 100, 10, 14.5},          // 3 × 6 fits one line
      {"中文", 15, 10, 29},            // 20 wide: two lines
      {"ｱ、한", 100, 10, 14.5},        // full-width, CJK punctuation and Hangul are wide
      {"a\n\nb", 100, 10, 43.5},       // an empty line counts
      {"a", 100, 0, 14 * 1.45},        // no size: 14
      {"ab", 0, 10, 12 * 10 * 1.45},   // no width: divided by 1
      {"é", 0.5, 10, 12 * 10 * 1.45},  // U+00E9 is narrow: 6 / 0.5
  };
  for (const Case& c : heights) {
    EXPECT_DOUBLE_EQ(EstimateWrappedTextHeight(c.text, c.width, c.size), c.want) << c.text;
  }
  EXPECT_DOUBLE_EQ(MeasureSingleLineWidth(s(), "", 10), 0);
  EXPECT_DOUBLE_EQ(MeasureSingleLineWidth(s(), "a", 0), 9);  // no size: 15
  EXPECT_DOUBLE_EQ(MeasureSingleLineWidth(s(), "a中", 10), 16);
}

TEST_F(SatelliteSizeTest, TextsTooLongAreNeverMeasured) {
  InstallMeasurer(50, 33);
  EXPECT_EQ(MeasureTextHeight(s(), "", "", 400, 100, 14, 480), 0);
  EXPECT_EQ(MeasureTextHeight(s(), std::string(80, '\n'), "", 400, 100, 14, 480), 480);
  EXPECT_EQ(MeasureTextHeight(s(), std::string(12'001, 'x'), "", 400, 100, 14, 480), 480);
  EXPECT_EQ(measured, 0);
  EXPECT_EQ(MeasureTextHeight(s(), std::string(79, '\n'), "", 400, 100, 14, 480), 33);
  EXPECT_EQ(MeasureTextHeight(s(), std::string(12'000, 'x'), "", 400, 100, 14, 480), 33);
  EXPECT_EQ(MeasureSingleLineWidth(s(), "abc", 10), 50);
  // A measurer that cannot tell falls back to the estimate.
  InstallMeasurer(0, 0);
  EXPECT_DOUBLE_EQ(MeasureTextHeight(s(), "abc", "", 400, 100, 10, 480), 14.5);
  EXPECT_DOUBLE_EQ(MeasureSingleLineWidth(s(), "abc", 10), 18);
}

TEST_F(SatelliteSizeTest, SuggestionFlyoutSizeAndAnchor) {
  SetQuery("hello");
  EXPECT_EQ(SuggestionFlyoutSize(s()), (std::pair<int, int>{0, 0}));
  // Six tags and the favourites offer: five rows are sized, plus the further-results row.
  SetQuery("#");
  ASSERT_GT(Suggestions(s()).size(), 5u);
  EXPECT_EQ(SuggestionFlyoutSize(s()), (std::pair<int, int>{248, 214}));
  SetQuery("#t1");
  ASSERT_EQ(Suggestions(s()).size(), 1u);
  EXPECT_EQ(SuggestionFlyoutSize(s()), (std::pair<int, int>{248, 67}));
  s().text_zoom = 5;  // t = 1.5
  EXPECT_EQ(SuggestionFlyoutSize(s()), (std::pair<int, int>{248, 93}));
  s().text_zoom = -5;  // smaller text never shrinks the rows
  EXPECT_EQ(SuggestionFlyoutSize(s()), (std::pair<int, int>{248, 67}));
  s().menu = "main";
  EXPECT_EQ(SuggestionFlyoutSize(s()), (std::pair<int, int>{0, 0}));
  s().menu.clear();
  s().text_zoom = 0;

  struct Case {
    std::string query;
    gui::Rect input;
    int panel_width;
    PanelRect want;
  };
  const std::vector<Case> cases = {
      {"#t1", {}, 380, {29, 0, 248, 48}},                // no field yet: 37 − 8
      {"#t1", {40, 8, 200, 32}, 380, {32, 0, 248, 48}},  // the field's left edge − 8
      {"#t1", {4, 8, 200, 32}, 380, {0, 0, 248, 48}},    // never left of the panel
      {"ab #t1", {}, 380, {56, 0, 248, 48}},             // after the 27 px of "ab "
      {"abcdefghijklmnopqrstuvwxyz #t1", {}, 380, {132, 0, 248, 48}},  // kept inside
      {"abcdefghij #t1", {}, 200, {0, 0, 248, 48}},  // a panel narrower than the flyout
  };
  for (const Case& c : cases) {
    SetQuery(c.query);
    s().search_input_bounds = c.input;
    EXPECT_EQ(SuggestionAnchorBounds(s(), c.panel_width, 248), c.want) << c.query;
  }
}

TEST_F(SatelliteSizeTest, DetailSatelliteAnchor) {
  struct Case {
    const char* name;
    bool stable, multi;
    gui::Rect row, viewport;
    PanelRect want;
  };
  const std::vector<Case> cases = {
      {"no row laid out", false, false, {}, {}, {0, 54, 380, 30}},
      {"the row", false, false, {0, 120.4f, 380, 31.6f}, {}, {0, 120, 380, 32}},
      {"a row below the viewport",
       false,
       false,
       {0, 300, 380, 40},
       {0, 50, 380, 280},
       {0, 290, 380, 40}},
      {"a row above the viewport",
       false,
       false,
       {0, 10, 380, 40},
       {0, 50, 380, 280},
       {0, 50, 380, 40}},
      {"a row taller than the viewport",
       false,
       false,
       {0, 60, 380, 400},
       {0, 50, 380, 100},
       {0, 50, 380, 100}},
      {"stable", true, false, {0, 120, 380, 30}, {}, {0, 0, 380, 366}},
      {"multi-select", false, true, {0, 120, 380, 30}, {}, {0, 0, 380, 366}},
  };
  for (const Case& c : cases) {
    s().stable_satellite = c.stable;
    s().multi_mode = c.multi;
    s().anchor = c.row;
    s().list_viewport = c.viewport;
    EXPECT_EQ(SatelliteAnchorBounds(s(), 380, 366), c.want) << c.name;
  }
  // With a menu open the row counts even in multi-select mode.
  s().menu = "main";
  EXPECT_EQ(SatelliteAnchorBounds(s(), 380, 366), (PanelRect{0, 120, 380, 30}));
}

TEST_F(SatelliteSizeTest, DetailSatelliteSizesByContent) {
  // Nothing to preview.
  EXPECT_EQ(SatelliteSize(s()), (std::pair<int, int>{400, 240}));
  // A picture.
  Preview({.kind = "图片"});
  EXPECT_EQ(SatelliteSize(s()), (std::pair<int, int>{400, 310}));
  // A text: header 14 × 1.45... at 11 and its body at 14, clamped to 104 at least.
  Preview({.title = "t", .text = "hello", .kind = "文本", .source = "Laptop", .age = "1m"});
  EXPECT_EQ(SatelliteSize(s()), (std::pair<int, int>{400, 104}));
  // 80 line breaks: the maximum without measuring.
  InstallMeasurer(10, 20);
  Preview({.text = std::string(80, '\n'), .kind = "文本"});
  EXPECT_EQ(SatelliteSize(s()).second, 480);
  // Measured: header 20 + 20, then 2 + 20, then the body's 20 → 82, clamped up to 104; a
  // longer body measures taller.
  s().measure_text = [](std::string_view text, const gui::TextStyle&, float) {
    return gui::TextMetrics{.width = 10, .height = text == "long" ? 300.f : 20.f};
  };
  Preview({.text = "long", .kind = "文本", .source = "Laptop", .age = "1m"});
  EXPECT_EQ(SatelliteSize(s()), (std::pair<int, int>{400, 362}));
  // Files: each line at least 24 and 8 between them.
  Preview({.text = "a\nb\nc", .kind = "文件", .source = "Laptop", .age = "1m"});
  EXPECT_EQ(SatelliteSize(s()), (std::pair<int, int>{400, 40 + 22 + 3 * 24 + 16}));
  // A zoomed window scales the bounds.
  s().window_zoom = 5;
  Preview({.kind = "图片"});
  EXPECT_EQ(SatelliteSize(s()), (std::pair<int, int>{600, 465}));
  // Stable mode sizes without measuring.
  s().window_zoom = 0;
  s().stable_satellite = true;
  EXPECT_EQ(SatelliteSize(s()), (std::pair<int, int>{400, 366}));
  s().multi_mode = true;
  EXPECT_EQ(SatelliteSize(s()), (std::pair<int, int>{400, 480}));
}

TEST_F(SatelliteSizeTest, MeasuredSizeIsCachedUnderItsKey) {
  Preview({.text = "hello", .kind = "文本", .source = "Laptop", .age = "1m"});
  s().measure_text = [](std::string_view text, const gui::TextStyle& style, float) {
    return gui::TextMetrics{.width = 10,
                            .height = text == "hello" ? 200.f * style.size / 14 : 20.f};
  };
  const std::pair<int, int> drawn = SatelliteSize(s());
  EXPECT_EQ(drawn, (std::pair<int, int>{400, 262}));
  EXPECT_TRUE(s().satellite_measured_ok);
  // Outside drawing the measured size holds.
  s().measure_text = nullptr;
  EXPECT_EQ(SatelliteSize(s()), drawn);
  // A new text zoom or language changes the key: estimated, and the estimate is not kept.
  for (auto change : std::vector<std::function<void()>>{[&] { s().text_zoom = 1; },
                                                        [&] { v().language = "de"; }}) {
    change();
    EXPECT_NE(SatelliteSize(s()), drawn);
    EXPECT_EQ(s().satellite_measured_key.text_zoom, 0);
    EXPECT_EQ(s().satellite_measured_key.language, "");
  }
}

TEST_F(SatelliteSizeTest, KeysFollowWhatIsShown) {
  Preview({.title = "t", .text = "x", .kind = "文本", .source = "Laptop", .age = "1m"});
  SatelliteSizeKey preview = SatelliteSizeKeyOf(s());
  EXPECT_EQ(preview.entry_id, "p1");
  EXPECT_EQ(preview.entry_text, "x");
  EXPECT_FALSE(preview.multi);
  s().multi_mode = true;
  SatelliteSizeKey multi = SatelliteSizeKeyOf(s());
  EXPECT_TRUE(multi.multi);
  EXPECT_EQ(multi.entry_id, "");
  s().menu = "main";
  SatelliteSizeKey menu = SatelliteSizeKeyOf(s());
  EXPECT_EQ(menu.menu, "main");
  EXPECT_FALSE(menu.multi);
  EXPECT_EQ(menu.action_rows, static_cast<int>(Actions(s()).size()));
}

TEST_F(SatelliteSizeTest, MultiSelectHeightAndFooterRows) {
  // Wide enough for the three buttons side by side; a narrow width stacks them.
  EXPECT_EQ(MultiFooterActionRows(s(), 0, 376, 1), 1);
  EXPECT_EQ(MultiFooterActionRows(s(), 0, 210, 1), 2);
  EXPECT_EQ(MultiFooterActionRows(s(), 0, 180, 1), 3);
  EXPECT_EQ(MultiFooterActionRows(s(), 0, 60, 1), 3);
  // A large text zoom needs more rows at the same width.
  EXPECT_GT(MultiFooterActionRows(s(), 0, 376, 2), 1);
  // Empty queue: 172 + head 40 + a one-row footer 70.
  s().multi_mode = true;
  EXPECT_EQ(MultiSatelliteHeight(s(), 400, 104, 480, 1), 172 + 40 + 70);
  EXPECT_EQ(SatelliteSize(s()), (std::pair<int, int>{400, 282}));
  // A footer in three rows adds two rows of 34.
  EXPECT_EQ(MultiSatelliteHeight(s(), 150, 104, 480, 1), 172 + 40 + 70 + 68);
  // More entries make it taller, up to the maximum.
  s().multi_ids = {"a"};
  s().multi_entries["a"] = {.id = "a", .text = "one", .kind = "文本"};
  const int one = MultiSatelliteHeight(s(), 400, 104, 480, 1);
  s().multi_ids = {"a", "b"};
  s().multi_entries["b"] = {.id = "b", .text = "two", .kind = "文本"};
  const int two = MultiSatelliteHeight(s(), 400, 104, 480, 1);
  EXPECT_GT(two, one);
  EXPECT_LE(two, 480);
  EXPECT_EQ(MeasureSeparatorChipRows(s(), 10'000, 1), 1);
  EXPECT_EQ(MeasureSeparatorChipRows(s(), 1, 1), static_cast<int>(MergeSeparators().size()));
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
