#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/vadorir/color_theme.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using Strings = std::vector<std::string>;

TEST(HighlightRuns, TermsMarkEveryOccurrenceIgnoringCase) {
  struct Case {
    std::string text;
    Strings terms;
    Strings runs;
    std::vector<bool> matched;
  } cases[] = {
      {"Hello World", {"o"}, {"Hell", "o", " W", "o", "rld"}, {false, true, false, true, false}},
      {"aaa", {"aa"}, {"aaa"}, {true}},
      {"abc", {"ab", "bc"}, {"abc"}, {true}},
      {"abc", {"", "zz"}, {"abc"}, {false}},
      {"", {"a"}, {""}, {false}},
      {"ABC", {"b"}, {"A", "B", "C"}, {false, true, false}},
      {"abc", {"B"}, {"a", "b", "c"}, {false, true, false}},
      // Chinese and Latin matches in one text, by code points.
      {"剪贴板历史 Clipboard history",
       {"历史", "HISTORY"},
       {"剪贴板", "历史", " Clipboard ", "history"},
       {false, true, false, true}},
      {"ÉCOLE école", {"éc"}, {"ÉC", "OLE ", "éc", "ole"}, {true, false, true, false}},
      {"📋 copy 📋", {"📋"}, {"📋", " copy ", "📋"}, {true, false, true}},
  };
  for (const Case& c : cases) {
    HighlightRuns r = HighlightRunsOf(c.text, c.terms);
    EXPECT_EQ(r.runs, c.runs) << c.text;
    EXPECT_EQ(r.matched, c.matched) << c.text;
  }
}

TEST(HighlightRuns, RangesFromSearchPreviewsAreCodePoints) {
  // The history search gives half-open code point ranges of its preview text.
  std::string text = "复制了 the 剪贴板 text";
  std::vector<std::pair<int, int>> ranges = {{4, 7}, {8, 11}, {30, 40}, {-3, 0}};
  HighlightRuns r = HighlightRunsFromRanges(text, ranges);
  EXPECT_EQ(r.runs, (Strings{"复制了 ", "the", " ", "剪贴板", " text"}));
  EXPECT_EQ(r.matched, (std::vector<bool>{false, true, false, true, false}));
  r = HighlightRunsFromRanges(text, {});
  EXPECT_EQ(r.runs, Strings{text});
}

TEST(SingleLineText, FoldsLineBreaksAndKeepsBlanks) {
  EXPECT_EQ(SingleLineText("a\r\nb"), "a  b");
  EXPECT_EQ(SingleLineText("  one\ntwo \n"), "one two");
  EXPECT_EQ(SingleLineText("\r\n\n"), "   ");
  EXPECT_EQ(SingleLineText(""), "");
}

class HighlightedTextTest : public ::testing::Test {
 protected:
  const gui::Node& Only(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    EXPECT_NE(i, gui::kNoNode);
    return host_.LastTree().at(i);
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{400, 200}, 1}};
};

TEST_F(HighlightedTextTest, PlainWhenNothingMatchesAndStyled) {
  Kit kit = For(false);
  Strings none, miss = {"zz"}, hit = {"ell"};
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("none");
    HighlightedText(kit, ui, "hello", none, {});
    ui.NextKey("miss");
    HighlightedText(kit, ui, "hello", miss, {.Size = 13, .Weight = 600, .MaxLines = 2});
    ui.NextKey("hit");
    HighlightedText(kit, ui, "hello\nthere", hit,
                    {.Mono = true, .SingleLine = true, .MaxLines = 3});
  });
  host_.Frame();
  const gui::Node& a = Only("none");
  EXPECT_EQ(a.kind, gui::NodeKind::kText);
  EXPECT_EQ(a.span_count, 0u);
  EXPECT_EQ(a.text.color, kit.Color("text-primary"));
  const gui::Node& b = Only("miss");
  EXPECT_EQ(b.span_count, 0u);
  EXPECT_EQ(b.text.size, 13);
  EXPECT_EQ(b.text.weight, 600);
  EXPECT_EQ(b.text.max_lines, 2);
  const gui::Node& c = Only("hit");
  EXPECT_EQ(c.span_count, 3u);  // "h", "ell", "o there": the line break folded to a space
  EXPECT_EQ(host_.LastTree().Text(c), "hello there");
  EXPECT_TRUE(c.flags & gui::kFlagSingleLine);
  EXPECT_NE(c.text.max_lines, 3);  // ignored on a single line
}

TEST_F(HighlightedTextTest, ALongSingleLineIsCutToWhatALineCanShow) {
  Kit kit = For(false);
  // 文 is three bytes: the cut falls inside one and moves back to its start.
  std::string text = "  intro\n" + std::string(1016, 'a') + "文" + std::string(20'000, 'b');
  Strings terms = {"intro", "b"};
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("line");
    HighlightedText(kit, ui, text, terms, {.SingleLine = true});
    ui.NextKey("lines");
    HighlightedText(kit, ui, text, terms, {.MaxLines = 2});
  });
  host_.Frame();
  const gui::Node& line = Only("line");
  const std::string shown(host_.LastTree().Text(line));
  EXPECT_EQ(shown, "intro " + std::string(1016, 'a') + "\u2026");
  EXPECT_EQ(line.span_count, 2u);  // "intro" marked, then the rest; no "b" reached
  const gui::Node& lines = Only("lines");
  EXPECT_EQ(host_.LastTree().Text(lines), text);  // several lines are not cut
}

TEST(HighlightColors, MarkPairs) {
  Kit light = For(false), dark = For(true);
  auto [lb, lf] = SearchHighlightColors(light, false);
  EXPECT_EQ(lb, vadorir::AlphaScaled(light.Color("accent-500"), 0.18f));
  EXPECT_EQ(lf, light.Color("accent-600"));
  auto [db, df] = SearchHighlightColors(dark, false);
  EXPECT_EQ(db, vadorir::AlphaScaled(dark.Color("accent-500"), 0.24f));
  EXPECT_EQ(df, dark.Color("accent-500"));
  auto [ob, of] = SearchHighlightColors(dark, true);
  EXPECT_EQ(ob, vadorir::AlphaScaled(dark.Color("accent-500"), 0.32f));
  EXPECT_EQ(of, gui::Color::Rgb(0xBFDBFE));
}

}  // namespace
}  // namespace zuvi::desktopkit
