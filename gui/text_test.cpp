#include "gui/text.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/text_drawing_testing.h"
#include "gui/window_core.h"

namespace zuvi::gui {
namespace {

constexpr const char* kMixed =
    "剪贴板历史 Clipboard history 同步到所有设备 😀 with emoji 🎉 和中文混排";

struct TextCase {
  std::string name;
  float width;  // the box the text is laid out in; 0: unbounded
  int max_lines;
  bool single_line;
  float line_height;  // 0: natural
  // Expectations.
  int min_lines, max_lines_seen;
  bool fills_width;  // the text reaches (almost) the width limit
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class GuiTextMeasureTest : public ::testing::TestWithParam<TextCase> {
 protected:
  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{1200, 400}, 1}};
};

TEST_P(GuiTextMeasureTest, SizesFollowTheLimits) {
  const TextCase& c = GetParam();
  host_.SetView([&](Ui& ui) {
    auto box = ui.Column("box").AlignItems(Align::kStart);
    if (c.width > 0) box.Width(c.width);
    box.Children([&] {
      auto t = ui.Text(kMixed, "t").MaxLines(c.max_lines).SingleLine(c.single_line);
      if (c.line_height > 0) t.LineHeight(c.line_height);
    });
  });
  host_.Frame();
  auto r = host_.Bounds("t");
  ASSERT_TRUE(r.has_value());
  const Tree& t = host_.LastTree();
  float lh = c.line_height;
  if (lh == 0) {
    // Natural height of one line: measure the single-line form.
    HeadlessHost one(clock_, HeadlessOptions{{1200, 400}, 1});
    one.SetView([&](Ui& ui) { ui.Text("中 A 😀", "t").SingleLine(); });
    one.Frame();
    lh = one.Bounds("t")->h;
  }
  float lines = r->h / lh;
  EXPECT_NEAR(lines, std::round(lines), 0.001) << "height is whole lines of " << lh;
  EXPECT_GE(int(std::round(lines)), c.min_lines);
  EXPECT_LE(int(std::round(lines)), c.max_lines_seen);
  if (c.width > 0) {
    EXPECT_LE(r->w, c.width);
  }
  if (c.fills_width) {
    EXPECT_GT(r->w, c.width * 0.7f);
  }
  EXPECT_GT(t.at(t.FindKey("t")).geo.baseline, 0);
}

INSTANTIATE_TEST_SUITE_P(
    GuiMixed, GuiTextMeasureTest,
    ::testing::Values(TextCase{"unbounded_is_one_line", 0, 0, false, 0, 1, 1, false},
                      TextCase{"width_limit_wraps", 160, 0, false, 0, 3, 12, true},
                      TextCase{"line_limit_ellipsizes", 160, 2, false, 0, 2, 2, true},
                      TextCase{"single_line_ellipsizes", 160, 0, true, 0, 1, 1, true},
                      TextCase{"fixed_line_height", 160, 0, false, 30, 3, 12, true},
                      TextCase{"fixed_line_height_with_limit", 200, 3, false, 24, 3, 3, true}),
    [](const auto& info) { return info.param.name; });

TEST(GuiTextEngineTest, FixedLineHeightDoesNotDependOnTheScriptOfTheLine) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{600, 200}, 1});
  host.SetView([](Ui& ui) {
    ui.Row().AlignItems(Align::kStart).Children([&] {
      ui.Text("Latin only", "latin").LineHeight(20);
      ui.Text("中文汉字", "cjk").LineHeight(20);
      ui.Text("😀🎉", "emoji").LineHeight(20);
    });
  });
  host.Frame();
  EXPECT_EQ(host.Bounds("latin")->h, 20);
  EXPECT_EQ(host.Bounds("cjk")->h, 20);
  EXPECT_EQ(host.Bounds("emoji")->h, 20);
  const Tree& t = host.LastTree();
  EXPECT_EQ(t.at(t.FindKey("latin")).geo.baseline, t.at(t.FindKey("cjk")).geo.baseline);
}

TEST(GuiTextEngineTest, LayoutsAreCachedByTextAndStyle) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{400, 200}, 1});
  float size = 14;
  host.SetView([&](Ui& ui) {
    ui.Column().AlignItems(Align::kStart).Children([&] {
      ui.Text("cache me 缓存", "t").FontSize(size);
    });
  });
  host.Frame();
  host.Frame();
  // Same text and style: the same measurement, from the cache.
  auto first = host.Bounds("t");
  size = 28;
  host.Frame();
  auto bigger = host.Bounds("t");
  ASSERT_TRUE(first && bigger);
  EXPECT_GT(bigger->w, first->w * 1.5f);
}

TEST(GuiTextEngineTest, LetterSpacingAndWeightWiden) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{800, 200}, 1});
  host.SetView([](Ui& ui) {
    ui.Column().AlignItems(Align::kStart).Children([&] {
      ui.Text("spacing", "plain");
      ui.Text("spacing", "spaced").LetterSpacing(3);
      ui.Text("spacing", "bold").FontWeight(FontWeight::kBold);
    });
  });
  host.Frame();
  float plain = host.Bounds("plain")->w;
  // Seven letters: the spacing goes between them (and may pad the ends by half a step each).
  EXPECT_GE(host.Bounds("spaced")->w, plain + 6 * 3 - 1);
  EXPECT_LE(host.Bounds("spaced")->w, plain + 8 * 3 + 1);
  EXPECT_GT(host.Bounds("bold")->w, plain);
}

TEST(GuiTextEngineTest, TabularFiguresGiveEveryDigitTheSameWidth) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{800, 200}, 1});
  host.SetView([](Ui& ui) {
    ui.Column().AlignItems(Align::kStart).FontFamily("Inter").FontSize(14).Children([&] {
      ui.Text("1111", "ones");
      ui.Text("0000", "zeros");
      ui.Column().TabularFigures().Children([&] {  // inherited
        ui.Text("1111", "tnum-ones");
        ui.Text("0000", "tnum-zeros");
      });
    });
  });
  host.Frame();
  EXPECT_LT(host.Bounds("ones")->w, host.Bounds("zeros")->w);  // proportional ones are narrow
  EXPECT_EQ(host.Bounds("tnum-ones")->w, host.Bounds("tnum-zeros")->w);
}

TEST(GuiTextEngineTest, SpacedTextFitsTheWidthItMeasured) {
  // Digits whose advance ends on a whole pixel: with letter spacing, a single line laid out at
  // its own measured width must not be cut to an ellipsis.
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{400, 200}, 1});
  const char* texts[] = {"3", "12", "7", "36", "1,204", "hello"};
  host.SetView([&](Ui& ui) {
    ui.Column().AlignItems(Align::kStart).FontFamily("Inter").FontSize(11).Children([&] {
      for (const char* t : texts) ui.Text(t, t).LetterSpacing(0.2f).SingleLine();
    });
  });
  host.Frame();
  TextEngine engine;
  engine.SetTables(&host.ui().families(), &host.ui().languages());
  const Tree& tree = host.LastTree();
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    const Node& n = tree.at(tree.FindKey(t));
    float own = engine.Measure(tree, n, -1).width;
    EXPECT_EQ(engine.Measure(tree, n, own).width, own);
    EXPECT_EQ(n.geo.w, own);
  }
}

// A view measuring a text gets the size the same text element is laid out at, for every style
// property it names and at any device scale, including in a family table another window fills.
TEST(GuiTextEngineTest, ViewMeasurementMatchesTheLaidOutElement) {
  struct Case {
    const char* name;
    const char* text;
    TextStyle style;
  };
  const Case cases[] = {
      {"theme-defaults", kMixed, {}},
      {"inter-bold", "Bold 1234", {.family = "Inter", .size = 13, .weight = 700}},
      {"cjk-tall-line", "剪贴板", {.size = 12, .line_height = 22}},
      {"spaced", "spacing", {.size = 11, .letter_spacing = 0.6f}},
      {"tabular", "1111", {.family = "Inter", .tabular_figures = true}},
      {"mono", "mono text", {.family = "DejaVu Sans Mono", .size = 15}},
      {"language", "直角", {.language = "ja"}},
  };
  for (float scale : {1.0f, 2.0f}) {
    base::ManualClock clock;
    HeadlessHost host(clock, HeadlessOptions{{1600, 300}, scale});
    // An unrelated family interned first, so table indexes differ from a fresh window's.
    host.SetView([&](Ui& ui) { ui.Text("x").FontFamily("DejaVu Serif"); });
    host.Frame();
    std::vector<TextMetrics> measured;
    host.SetView([&](Ui& ui) {
      measured.clear();
      ui.Column().AlignItems(Align::kStart).Children([&] {
        for (const Case& c : cases) {
          measured.push_back(ui.MeasureText(c.text, c.style));
          El t = ui.Text(c.text, c.name)
                     .SingleLine()
                     .FontSize(c.style.size)
                     .FontWeight(c.style.weight)
                     .LetterSpacing(c.style.letter_spacing)
                     .TabularFigures(c.style.tabular_figures);
          if (!c.style.family.empty()) t.FontFamily(c.style.family);
          if (!c.style.language.empty()) t.Language(c.style.language);
          if (c.style.line_height > 0) t.LineHeight(c.style.line_height);
        }
      });
    });
    host.Frame();
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(cases[i].name) + " at " + std::to_string(scale));
      std::optional<Rect> b = host.Bounds(cases[i].name);
      ASSERT_TRUE(b.has_value());
      EXPECT_GT(measured[i].width, 0);
      EXPECT_EQ(measured[i].width, b->w);
      EXPECT_EQ(measured[i].height, b->h);
      EXPECT_EQ(measured[i].lines, 1);
    }
  }
  // Wider weights and bigger sizes measure wider: the style is not ignored.
  base::ManualClock clock;
  HeadlessHost host(clock);
  TextMetrics regular, bold, big;
  host.SetView([&](Ui& ui) {
    regular = ui.MeasureText("Measure", {.size = 12});
    bold = ui.MeasureText("Measure", {.size = 12, .weight = 700});
    big = ui.MeasureText("Measure", {.size = 24});
  });
  host.Frame();
  EXPECT_GT(bold.width, regular.width);
  EXPECT_GT(big.width, regular.width * 1.8f);
  EXPECT_GT(big.height, regular.height);
}

TEST(GuiTextEngineTest, WrappedMeasurementBreaksAtTheWidth) {
  base::ManualClock clock;
  HeadlessHost host(clock);
  TextMetrics one, wrapped;
  host.SetView([&](Ui& ui) {
    one = ui.MeasureText(kMixed, {});
    wrapped = ui.MeasureText(kMixed, {}, 120);
  });
  host.Frame();
  EXPECT_EQ(one.lines, 1);
  EXPECT_GT(wrapped.lines, 2);
  EXPECT_LE(wrapped.width, 120);
  EXPECT_EQ(wrapped.height, one.height * float(wrapped.lines));
}

TEST(GuiTextEngineTest, ALineBrokenInsideAWordGetsNoHyphen) {
  // One word of "l", whose glyph is a bare upright stroke, wrapped at char boundaries: every
  // horizontal run of ink is a stroke's width, unless a hyphen was drawn at a line's end.
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{200, 200}, 1});
  const std::string word(60, 'l');
  TextStyle style;
  style.size = 16;
  TextMetrics wrapped;
  host.SetView([&](Ui& ui) {
    ui.Column()
        .Size(200, 200)
        .Background(Color::Rgb(0xffffff))
        .AlignItems(Align::kStart)
        .Children([&] {
          ui.Text(word, "t").Width(60).FontSize(16).TextColor(Color::Rgb(0x000000));
          wrapped = ui.MeasureText(word, style, 60);
        });
  });
  host.Frame();
  ASSERT_GT(wrapped.lines, 2);
  int longest = 0;
  for (int y = 0; y < 200; ++y) {
    int run = 0;
    for (int x = 0; x < 200; ++x) {
      const Color c = host.PixelAt(x, y);
      run = c.r < 160 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  EXPECT_LT(longest, 4) << "a hyphen was drawn";
}

// A text beside others in a row keeps its words whole while the row has room for its widest word
// beside what the others need at least; a word wider than that room still breaks.
TEST(GuiTextWrapTest, ARowShrinksATextNoNarrowerThanItsWidestWord) {
  constexpr const char* kName = "Ablaufende Einmalcodes";
  constexpr const char* kSummary =
      "Kopierte Nachrichten mit einem Einmalcode bekommen einen Tag und verlassen den Verlauf.";
  base::ManualClock clock;
  TextMetrics word, name, line;
  {
    HeadlessHost probe(clock, HeadlessOptions{{400, 200}, 1});
    probe.SetView([&](Ui& ui) {
      word = ui.MeasureText("Einmalcodes", {});
      name = ui.MeasureText(kName, {});
      line = ui.MeasureText("Ablaufende", {});
    });
    probe.Frame();
  }
  ASSERT_GT(name.width, word.width);
  // The width that broke the word: shrunk in proportion to its single line beside a summary as
  // wide as the row, the name got less than its widest word.
  const float row_w = std::floor(word.width * name.width / (name.width - word.width)) - 4;
  struct Case {
    const char* name;
    float fixed;  // a box beside the text that does not shrink; 0: the summary, which does
    bool whole;   // the widest word fits the text's box
  } cases[] = {
      {"beside a text that can wrap further", 0, true},
      {"beside a box that leaves room for the word", row_w - word.width - 10, true},
      {"beside a box that leaves less than the word", row_w - word.width + 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost host(clock, HeadlessOptions{{400, 300}, 1});
    host.SetView([&](Ui& ui) {
      ui.Column().AlignItems(Align::kStart).Children([&] {
        ui.Row("row").Width(row_w).AlignItems(Align::kStart).Children([&] {
          ui.Text(kName, "name").Shrink(1);
          if (c.fixed > 0) {
            ui.Box("fixed").Width(c.fixed).Height(10).Shrink(0);
          } else {
            ui.Text(kSummary, "summary").Shrink(1);
          }
        });
      });
    });
    host.Frame();
    const std::optional<Rect> box = host.Bounds("name");
    ASSERT_TRUE(box.has_value());
    if (c.whole) {
      EXPECT_GE(box->w, word.width) << "the widest word fits its line";
      EXPECT_EQ(box->h, 2 * line.height) << "one line a word, neither broken";
      EXPECT_LE(host.Bounds("row")->w, row_w);
    } else {
      EXPECT_LT(box->w, word.width) << "the row gives no more than it has";
      EXPECT_GT(box->h, 2 * line.height) << "the word wider than its room breaks";
    }
    if (c.fixed > 0) {
      EXPECT_LE(box->w + c.fixed, row_w + 0.01f) << "nothing is pushed out of the row";
    }
  }
}

TEST(GuiTextEngineTest, MeasurementWithoutAWindowIsZero) {
  base::ManualClock clock;
  Ui ui(clock);
  TextMetrics m = ui.MeasureText("text", {});
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(m.lines, 0);
}

// Span backgrounds as drawn: a white window, black text, the highlights pure red.
class GuiTextHighlightTest : public ::testing::Test {
 protected:
  static constexpr Color kRed = Color::Rgb(0xff0000);

  static SpanStyle Highlight() {
    SpanStyle s;
    s.background = kRed;
    return s;
  }
  static bool IsRed(Color c) { return c.r > 200 && c.g < 90 && c.b < 90; }
  static bool IsInk(Color c) { return c.r < 120 && c.g < 120 && c.b < 120; }

  // Pixels of the rectangle [x0, x1) x [y0, y1) that pass test.
  int Count(int x0, int y0, int x1, int y1, bool (*test)(Color)) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += test(host_.PixelAt(x, y)) ? 1 : 0;
    }
    return n;
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{400, 240}, 1}};
};

// A one-line text cut short by its ellipsis shows the highlights of what it shows, and none of
// the text the ellipsis stands for (not even on the ellipsis).
TEST_F(GuiTextHighlightTest, AnEllipsisHidesTheHighlightsOfTheTextItStandsFor) {
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "plain words ";
  struct Case {
    const char* name;
    bool match_first;  // the match opens the text, else it comes after the filler only
    bool red_expected;
  };
  for (const Case& c : {Case{"shown", true, true}, Case{"hidden", false, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<RichSpan> spans;
    if (c.match_first) spans.push_back({"match", Highlight()});
    spans.push_back({filler, {}});
    spans.push_back({"match", Highlight()});
    spans.push_back({filler, {}});
    host_.SetView([&](Ui& ui) {
      ui.Column("page").Size(400, 240).Background(Color::Rgb(0xffffff)).Children([&] {
        ui.RichText(spans, "t").SingleLine().Width(150).TextColor(Color::Rgb(0x000000));
      });
    });
    host_.Frame();
    std::optional<Rect> r = host_.Bounds("t");
    ASSERT_TRUE(r);
    EXPECT_GT(Count(0, 0, 400, 240, IsInk), 0) << "the text is drawn";
    EXPECT_EQ(Count(0, 0, 400, 240, IsRed) > 0, c.red_expected);
  }
}

// A one-line text whose kept span (a search's match) lies past its width begins with an ellipsis
// in place of as much of its beginning as the span needs to show whole, in Latin and Chinese text
// and at the text's end; a span that fits shows where it is, one that is not kept stays under the
// ellipsis at the end, and one wider than the line begins it.
TEST_F(GuiTextHighlightTest, AKeptHighlightShowsAfterAnEllipsisInPlaceOfTheTextsBeginning) {
  const std::string latin = "incididunt ut labore et dolore ";
  const std::string chinese = "今天天气很好我们去公园散步吧然后一起吃午饭";
  struct Case {
    const char* name;
    std::string before, match, after;
    bool keep;
  };
  const Case cases[] = {
      {"Latin", latin + latin, "magna", " aliqua and more words after it", true},
      {"Chinese", chinese, "会议", "材料准备好了", true},
      {"at the end", latin + latin, "magna", "", true},
      {"fits", "ut ", "magna", " aliqua and more words after it to cut", true},
      {"not kept", latin + latin, "magna", " aliqua", false},
      {"wider than the line", "a ", "magnamagnamagnamagnamagnamagna", " b", true},
  };
  // The red columns [first, last] of the window, and how many red pixels lie outside box.
  auto marked = [&](const Rect& box) {
    int first = -1, last = -1;
    for (int x = 0; x < 400; ++x) {
      if (Count(x, 0, x + 1, 240, IsRed) == 0) continue;
      if (first < 0) first = x;
      last = x;
    }
    const int outside =
        Count(0, 0, 400, 240, IsRed) -
        Count(int(box.x), int(box.y), int(box.x + box.w), int(box.y + box.h), IsRed);
    return std::tuple{first, last, outside};
  };
  auto draw = [&](const std::vector<RichSpan>& spans, float width) {
    host_.SetView([&](Ui& ui) {
      ui.Column("page").Size(400, 240).Background(Color::Rgb(0xffffff)).Children([&] {
        El t = ui.RichText(spans, "t").SingleLine().TextColor(Color::Rgb(0x000000));
        if (width > 0) t.Width(width);
      });
    });
    host_.Frame();
    return host_.Bounds("t").value_or(Rect{});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpanStyle mark = Highlight();
    mark.keep_shown = c.keep;
    // The match alone: its mark's width.
    const auto [alone_first, alone_last, alone_outside] = marked(draw({{c.match, mark}}, 0));
    ASSERT_GE(alone_first, 0);
    const Rect box = draw({{c.before, {}}, {c.match, mark}, {c.after, {}}}, 150);
    ASSERT_GT(box.w, 0);
    const auto [first, last, outside] = marked(box);
    EXPECT_EQ(outside, 0) << "a mark is drawn outside the text's box";
    // What the text shows, as the engine reports it, holds the match when it is kept.
    const std::vector<ShownText> texts = host_.ShownTexts();
    auto row = std::ranges::find(texts, c.before + c.match + c.after, &ShownText::text);
    ASSERT_NE(row, texts.end());
    EXPECT_LT(row->shown.size(), row->text.size());
    if (c.name == std::string("wider than the line")) {
      EXPECT_TRUE(row->shown.starts_with("magna") && c.match.starts_with(row->shown)) << row->shown;
    } else {
      EXPECT_EQ(row->shown.find(c.match) != std::string::npos, c.keep) << row->shown;
    }
    if (!c.keep) {
      EXPECT_LT(first, 0) << "the mark shows, though the ellipsis stands for it";
      continue;
    }
    ASSERT_GE(first, 0) << "the kept mark is not drawn";
    EXPECT_LE(last, int(box.x + box.w));
    if (c.name == std::string("wider than the line")) {
      EXPECT_LT(first - box.x, 16) << "the span begins the line, after its ellipsis";
      EXPECT_GT(last - box.x, 130) << "the span fills the line";
    } else {
      EXPECT_NEAR(last - first, alone_last - alone_first, 2) << "the match shows cut";
    }
  }
}

// A highlight lies under the letters it marks, as the laid-out glyphs place them: as far out on
// the left of the word's ink as on the right, in plain text and spaced, and at twice the scale.
TEST_F(GuiTextHighlightTest, AHighlightSitsUnderTheLettersItMarks) {
  struct Case {
    float letter_spacing, scale;
    bool single_line;
  } cases[] = {{0, 1, true}, {0.15f, 1, true}, {1.5f, 1, false}, {0.15f, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "spacing " << c.letter_spacing << " scale " << c.scale
                                    << " single " << c.single_line);
    // Columns [first, last] holding a pixel that passes test, in logical pixels.
    auto columns = [](HeadlessHost& host, float scale, bool (*test)(Color)) {
      int first = -1, last = -1;
      for (int x = 0; x < int(400 * scale); ++x) {
        for (int y = 0; y < int(120 * scale); ++y) {
          if (!test(host.PixelAt(x, y))) continue;
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
      return std::pair{float(first) / scale, float(last) / scale};
    };
    auto draw = [&](HeadlessHost& host, bool marked) {
      SpanStyle plain, word = Highlight();
      if (!marked) {
        plain.color = Color::Rgb(0xffffff);  // only the marked word's ink shows
        word.background = Color{};
      }
      const std::vector<RichSpan> spans = {
          {"Search the ", plain}, {"clipboard", word}, {" history", plain}};
      host.SetView([&](Ui& ui) {
        ui.Column("page").Size(400, 120).Padding(10).Background(Color::Rgb(0xffffff)).Children([&] {
          El t = ui.RichText(spans, "t");
          t.FontSize(26).LetterSpacing(c.letter_spacing).TextColor(Color::Rgb(0x000000));
          if (c.single_line) t.SingleLine().Width(380);
        });
      });
      host.Frame();
    };
    HeadlessHost marked(clock_, HeadlessOptions{{400, 120}, c.scale});
    draw(marked, true);
    HeadlessHost ink(clock_, HeadlessOptions{{400, 120}, c.scale});
    draw(ink, false);
    const auto [bg_left, bg_right] = columns(marked, c.scale, IsRed);
    const auto [ink_left, ink_right] = columns(ink, c.scale, IsInk);
    ASSERT_GE(bg_left, 0);
    ASSERT_GE(ink_left, 0);
    EXPECT_LE(bg_left, ink_left);
    EXPECT_GE(bg_right, ink_right);
    // The word's side bearings differ by a pixel or two; half a letter is some seven.
    EXPECT_NEAR(ink_left - bg_left, bg_right - ink_right, 3)
        << "highlight " << bg_left << ".." << bg_right << ", letters " << ink_left << ".."
        << ink_right;
  }
}

// A long text in a scroll view: the rows the view shows are drawn, with their highlights, also
// far down the text.
TEST_F(GuiTextHighlightTest, ScrolledTextDrawsTheRowsInView) {
  constexpr int kRows = 300, kMarked = 150, kRowHeight = 20, kViewHeight = 100;
  std::string before, marked, after;
  for (int i = 0; i < kRows; ++i) {
    std::string row = "row " + std::to_string(i) + " 第" + std::to_string(i) + "行";
    std::string& to = i < kMarked ? before : i == kMarked ? marked : after;
    if (i == kMarked + 1) to += "\n";
    to += row;
    if (i != kMarked && i + 1 < kRows) to += "\n";
  }
  const std::vector<RichSpan> spans = {{before, {}}, {marked, Highlight()}, {after, {}}};
  // The marked row in the middle of the view.
  const float offset = float(kMarked * kRowHeight - 2 * kRowHeight);
  host_.SetView([&](Ui& ui) {
    ui.Column("page").Size(400, 240).Background(Color::Rgb(0xffffff)).Children([&] {
      ui.Box("above").Height(40);
      El s = ui.Scroll("s").Height(kViewHeight).Width(300);
      s.ScrollbarShown(false).ScrollTo(Point{0, offset});
      s.Children(
          [&] { ui.RichText(spans, "t").LineHeight(kRowHeight).TextColor(Color::Rgb(0x000000)); });
    });
  });
  host_.Frame();
  host_.Frame();
  std::optional<Rect> view = host_.Bounds("s");
  ASSERT_TRUE(view);
  const int top = int(view->y);
  for (int row = 0; row < kViewHeight / kRowHeight; ++row) {
    SCOPED_TRACE("row " + std::to_string(row) + " of the view");
    const int y0 = top + row * kRowHeight, y1 = y0 + kRowHeight;
    EXPECT_GT(Count(0, y0, 300, y1, IsInk), 0);
    EXPECT_EQ(Count(0, y0, 300, y1, IsRed) > 0, row == 2);
  }
  EXPECT_EQ(Count(0, 0, 400, top, IsInk), 0) << "nothing above the view";
  EXPECT_EQ(Count(0, top + kViewHeight, 400, 240, IsInk), 0) << "nothing below it";
}

// A repaint of a thin strip across a long text (its rows outside the strip left undrawn) gives
// the pixels a full repaint gives, where glyphs reach past their rows: marks stacked above
// capitals and descenders below, in rows of 14 pixels.
TEST_F(GuiTextHighlightTest, APartialRepaintOfATextMatchesAFullRepaint) {
  constexpr int kRowHeight = 14;
  std::vector<std::string> texts;  // the spans view into these
  for (int i = 0; i < 16; ++i) {
    texts.push_back("Ǻ̈̂ gjpqy Ő̈̂ 剪贴 Ǻ̈̂ gjpqy ");
    texts.push_back("Ő̈̂ match Ǻ̈̂");
    texts.push_back(" gjpqy Ǻ̈̂ Ő̈̂ gjpqy Ǻ̈̂ Ő̈̂ gjpqy Ǻ̈̂\n");
  }
  std::vector<RichSpan> spans;
  for (size_t i = 0; i < texts.size(); ++i) {
    spans.push_back({texts[i], i % 3 == 1 ? Highlight() : SpanStyle{}});
  }
  // The strip ends two pixels above the ninth row: the marks of that row reach into it.
  auto view = [&](bool strip) {
    return [&spans, strip](Ui& ui) {
      ui.Column("page").Size(400, 240).Background(Color::Rgb(0xffffff)).Children([&] {
        ui.RichText(spans, "t").LineHeight(kRowHeight).TextColor(Color::Rgb(0x000000));
        if (strip) {
          ui.Box("strip")
              .Absolute(0, 8 * kRowHeight - 4)
              .Size(400, 2)
              .Background(Color::Rgb(0x0000ff));
        }
      });
    };
  };
  host_.SetView(view(false));
  host_.Frame();
  host_.SetView(view(true));
  FrameStats partial = host_.Frame();
  ASSERT_FALSE(partial.damage.empty());
  EXPECT_LT(partial.damage.Area(), 400 * 240 / 8) << "only around the strip";

  HeadlessHost fresh(clock_, HeadlessOptions{{400, 240}, 1});
  fresh.SetView(view(true));
  fresh.Frame();
  int differing = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 400; ++x) differing += !(host_.PixelAt(x, y) == fresh.PixelAt(x, y));
  }
  EXPECT_EQ(differing, 0);
}

// Glyphs may reach past their text's box: descenders under a tight line height, marks stacked
// above a letter. A box changing right beside the text repaints only its own surroundings; the
// text's ink there must come back as a full repaint draws it.
TEST(GuiTextInkTest, ARepaintBesideTheTextKeepsTheInkThatReachesPastItsBox) {
  struct Case {
    const char* name;
    const char* text;
    bool above;  // the changing box sits above the text, else below
  };
  const Case cases[] = {
      {"descenders below", "gjpqy gjpqy gjpqy", false},
      {"stacked marks above", "A\u030a\u0308\u0302 O\u030b\u0308\u0302 A\u030a\u0308\u0302", true},
  };
  constexpr float kTop = 50, kLine = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ManualClock clock;
    HeadlessHost host(clock, HeadlessOptions{{240, 120}, 1});
    std::optional<Rect> text_box;
    auto view = [&](Color strip) {
      return [&, strip](Ui& ui) {
        ui.Column("page").Size(240, 120).Background(Color::Rgb(0xffffff)).Children([&] {
          ui.Text(c.text, "t")
              .SingleLine()
              .FontSize(22)
              .LineHeight(kLine)
              .TextColor(Color::Rgb(0x000000))
              .Absolute(10, kTop);
          // A thin band two pixels clear of the text's box.
          ui.Box("strip")
              .Absolute(0, c.above ? kTop - 6 : kTop + kLine + 2)
              .Size(240, 4)
              .Background(strip);
        });
      };
    };
    host.SetView(view(Color::Rgb(0x0000ff)));
    host.Frame();
    text_box = host.Bounds("t");
    ASSERT_TRUE(text_box.has_value());
    host.SetView(view(Color::Rgb(0x00ff00)));
    FrameStats partial = host.Frame();
    ASSERT_FALSE(partial.damage.empty());
    EXPECT_LT(partial.damage.Area(), 240 * 120 / 2) << "a partial repaint";

    HeadlessHost fresh(clock, HeadlessOptions{{240, 120}, 1});
    fresh.SetView(view(Color::Rgb(0x00ff00)));
    fresh.Frame();
    int ink_outside = 0, differing = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 240; ++x) {
        Color px = fresh.PixelAt(x, y);
        bool outside = y < text_box->y - 1 || y >= text_box->Bottom() + 1;
        if (outside && px.r < 160 && px.g < 160 && px.b < 160) ++ink_outside;
        differing += !(host.PixelAt(x, y) == px);
      }
    }
    EXPECT_GT(ink_outside, 0) << "the case's ink reaches past the box";
    EXPECT_EQ(differing, 0);
  }
}

// A wrapped text paints the lines layout measured for it, whatever sizes its box on the way: a
// box or text with a maximum width narrower than the space offered, a box with a minimum width
// wider than it, a column exactly as wide as the text, a fixed width. Each is laid out at widths
// around the one where the text stops fitting on one line, and the element right under the text
// must start where its last painted row ends.
TEST(GuiTextWrapTest, EveryWrappedTextPaintsTheLinesItMeasured) {
  struct Layout {
    const char* name;
    void (*build)(Ui& ui, const char* text, float w);
  };
  const Layout layouts[] = {
      {"box with a max width in a centred column",
       [](Ui& ui, const char* text, float w) {
         ui.Column().MaxWidth(Length::Px(w + 4)).AlignItems(Align::kCenter).Children([&] {
           ui.Box().MaxWidth(Length::Px(w)).Children([&] { ui.Text(text, "t"); });
         });
       }},
      {"text with a max width in a centred column",
       [](Ui& ui, const char* text, float w) {
         ui.Column().MaxWidth(Length::Px(w + 4)).AlignItems(Align::kCenter).Children([&] {
           ui.Text(text, "t").MaxWidth(Length::Px(w));
         });
       }},
      {"box with a min width in a narrower column",
       [](Ui& ui, const char* text, float w) {
         ui.Column().Width(w - 60).AlignItems(Align::kStart).Children([&] {
           ui.Box().MinWidth(Length::Px(w)).Children([&] { ui.Text(text, "t"); });
         });
       }},
      {"column as wide as the limit",
       [](Ui& ui, const char* text, float w) {
         ui.Column().Width(w).AlignItems(Align::kStart).Children([&] { ui.Text(text, "t"); });
       }},
      {"fixed width",
       [](Ui& ui, const char* text, float w) {
         ui.Column().AlignItems(Align::kStart).Children([&] { ui.Text(text, "t").Width(w); });
       }},
  };
  const char* texts[] = {
      "书房的笔记本 当前离线。设备重新连线后，新复制的内容会自动同步到这里。",
      "Copy anything on the other device and it shows up here in a moment.",
  };
  constexpr int kWindowW = 600, kWindowH = 160;
  for (float scale : {1.0f, 2.0f}) {
    for (const char* text : texts) {
      base::ManualClock clock;
      HeadlessHost host(clock, HeadlessOptions{{kWindowW, kWindowH}, scale});
      auto page = [&](auto&& body) {
        return [&, body](Ui& ui) {
          ui.Column()
              .Size(kWindowW, kWindowH)
              .AlignItems(Align::kStart)
              .Background(Color::Rgb(0xffffff))
              .TextColor(Color::Rgb(0x000000))
              .FontSize(13)
              .TextAlign(TextAlign::kCenter)
              .Children([&] {
                body(ui);
                ui.Box("below").Size(kWindowW, 10);
              });
        };
      };
      // The text's own width on one line and its line height.
      host.SetView(page([&](Ui& ui) { ui.Text(text, "t"); }));
      host.Frame();
      TextEngine engine;
      engine.SetTables(&host.ui().families(), &host.ui().languages());
      const TextMetrics one =
          engine.Measure(host.LastTree(), host.LastTree().at(host.LastTree().FindKey("t")), -1);
      ASSERT_EQ(one.lines, 1);
      const float lh = one.height;
      for (const Layout& layout : layouts) {
        for (float d : {-1.5f, -1.0f, -0.875f, -0.75f, -0.625f, -0.5f, -0.375f, -0.25f, -0.125f,
                        0.0f, 0.5f, 1.0f}) {
          const float w = one.width + d;
          SCOPED_TRACE(std::string(layout.name) + " at " + std::to_string(w) + ", scale " +
                       std::to_string(scale) + ": " + text);
          host.SetView(page([&](Ui& ui) { layout.build(ui, text, w); }));
          host.Frame();
          std::optional<Rect> box = host.Bounds("t"), below = host.Bounds("below");
          ASSERT_TRUE(box.has_value() && below.has_value());
          const int measured = int(std::lround(box->h / lh));
          EXPECT_NEAR(box->h, float(measured) * lh, 0.001f);
          // A row is painted when there is ink across the middle of it.
          auto inked = [&](int row) {
            const int y0 = int((box->y + (float(row) + 0.35f) * lh) * scale);
            const int y1 = int((box->y + (float(row) + 0.65f) * lh) * scale);
            for (int y = y0; y < y1; ++y) {
              for (int x = 0; x < int(kWindowW * scale); ++x) {
                Color px = host.PixelAt(x, y);
                if (px.r < 128 && px.g < 128 && px.b < 128) return true;
              }
            }
            return false;
          };
          int painted = 0;
          while (painted < 6 && inked(painted)) ++painted;
          EXPECT_EQ(painted, measured);
          EXPECT_FALSE(inked(painted)) << "rows painted after a blank one";
          if (d <= -1 || d >= 0) {
            EXPECT_EQ(measured, d < 0 ? 2 : 1) << "one line exactly when it fits";
          }
          // What follows starts where the painted rows end: no overlap, no blank row.
          EXPECT_NEAR(below->y, box->y + float(painted) * lh, 0.001f);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zuvi::gui

namespace zuvi::gui {
namespace {

// Text drawn straight through a text engine of its own, so a test sees the engine's cache and
// compares whole images.
class GuiTextMarksTest : public ::testing::Test {
 protected:
  static constexpr gui::Size kWindow{360, 240};

  struct Drawing : TextDrawing {
    Drawing() : TextDrawing(kWindow) {}
    // Pixels in the marks' red text colour (or the emoji's): more red than green and blue by far.
    int Reddish() const {
      cairo_surface_flush(surface);
      const unsigned char* data = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      int n = 0;
      for (int y = 0; y < int(kWindow.h); ++y) {
        for (int x = 0; x < int(kWindow.w); ++x) {
          const unsigned char* px = data + y * stride + x * 4;  // B, G, R, A
          n += px[2] > 150 && px[1] < 110 && px[0] < 110;
        }
      }
      return n;
    }
  };

  // The text split at the marks, each found after the one before, those in colours of their own.
  static std::vector<RichSpan> Marked(std::string_view text, std::vector<std::string_view> marks,
                                      Color fg, Color bg, uint16_t weight = 0) {
    SpanStyle plain, mark;
    plain.color = Color::Rgb(0x374151);
    mark.color = fg;
    mark.background = bg;
    mark.weight = weight;
    std::vector<RichSpan> spans;
    size_t at = 0;
    for (std::string_view m : marks) {
      const size_t from = text.find(m, at);
      EXPECT_NE(from, std::string_view::npos) << m;
      if (from == std::string_view::npos) break;
      if (from > at) spans.push_back({text.substr(at, from - at), plain});
      spans.push_back({text.substr(from, m.size()), mark});
      at = from + m.size();
    }
    if (at < text.size()) spans.push_back({text.substr(at), plain});
    return spans;
  }

  static ViewFn View(const std::vector<RichSpan>& spans, float letter_spacing) {
    return [&spans, letter_spacing](Ui& ui) {
      ui.Column("page").Size(360, 240).Padding(6).Children([&] {
        ui.SelectableText(spans, {}, "t").FontSize(15).LineHeight(22).LetterSpacing(letter_spacing);
      });
    };
  }

  static std::string Sample() {
    std::string t;
    for (int i = 0; i < 6; ++i) t += kMixed + std::string(" AVA Wi-Fi office ") + "\n";
    return t + "right to left: שלום עולם مرحبا بالعالم end";
  }
};

// New marks over the same text keep its shaped layout and draw the pixels a fresh engine draws
// for them: other places, other colours, a mark inside a word and one across scripts.
TEST_F(GuiTextMarksTest, NewMarksReuseTheLayoutAndDrawAsAFreshEngine) {
  const std::string text = Sample();
  for (float spacing : {0.0f, 1.5f}) {
    SCOPED_TRACE("letter spacing " + std::to_string(spacing));
    Drawing d;
    std::vector<RichSpan> spans =
        Marked(text, {"剪贴", "history", "AVA"}, Color::Rgb(0x1e3a8a), Color::Rgb(0xfde68a));
    d.Frame(View(spans, spacing), true);
    const size_t layouts = d.text.cache_size();
    spans = Marked(text, {"贴板历史 Clip", "y 同", "😀 with", "A", "混排 AVA Wi-Fi office \n剪"},
                   Color::Rgba(0xdc2626e0), Color::Rgb(0xfee2e2));
    d.Frame(View(spans, spacing), false);
    EXPECT_EQ(d.text.cache_size(), layouts) << "the marks moved: no new layout";

    Drawing fresh, unmarked;
    fresh.Frame(View(spans, spacing), true);
    const std::vector<RichSpan> plain = Marked(text, {}, {}, {});
    unmarked.Frame(View(plain, spacing), true);
    EXPECT_GT(fresh.Reddish(), unmarked.Reddish() + 50) << "the marks are drawn in their colour";
    EXPECT_TRUE(d.Pixels() == fresh.Pixels());

    // A mark that changes the weight moves glyphs: that text is laid out anew.
    spans = Marked(text, {"history"}, Color::Rgb(0x1e3a8a), Color::Rgb(0xfde68a), 700);
    d.Frame(View(spans, spacing), false);
    EXPECT_EQ(d.text.cache_size(), layouts + 1);
  }
}

// Colours applied as the text is drawn give the pixels of colours laid out with the text (as a
// text that may end in an ellipsis keeps them): marks cutting through words, scripts and emoji,
// in colours with and without alpha.
TEST_F(GuiTextMarksTest, ColoursAtDrawingMatchColoursInTheLayout) {
  const std::string text = Sample();
  const std::vector<RichSpan> spans =
      Marked(text,
             {"C", "ipbo", "y 同步到", "😀", "i", "🎉", "V", "-", "混排 AVA Wi-Fi office \n剪",
              "לום עו", "حبا با", "ل"},
             Color::Rgba(0xdc2626c0), Color::Rgb(0xfde68a));
  for (float spacing : {0.0f, 1.5f}) {
    SCOPED_TRACE("letter spacing " + std::to_string(spacing));
    auto view = [&](int max_lines) {
      return [&spans, spacing, max_lines](Ui& ui) {
        ui.Column("page").Size(360, 240).Padding(6).Children([&] {
          El t = ui.RichText(spans, "t").FontSize(15).LineHeight(22);
          t.LetterSpacing(spacing);
          if (max_lines > 0) t.MaxLines(max_lines);
        });
      };
    };
    Drawing at_drawing, in_layout;
    at_drawing.Frame(view(0), true);
    in_layout.Frame(view(100), true);
    EXPECT_TRUE(at_drawing.Pixels() == in_layout.Pixels());
  }
}

}  // namespace
}  // namespace zuvi::gui

namespace zuvi::gui {
namespace {

// The texts a frame cuts: a one-line text wider than its box and a wrapped one past its line
// limit; texts that fit, wrap freely (a long word broken inside), or are hidden are not.
TEST(GuiTextFitTest, CutTextsNamesTheTextsWiderThanTheirBoxes) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{400, 400}, 1});
  host.SetView([](Ui& ui) {
    ui.Column("root").Children([&] {
      ui.Box("a").Width(60).Children(
          [&] { ui.Text("Sensitive content guard", "cut").SingleLine(); });
      ui.Box("b").Width(300).Children([&] { ui.Text("Fits its box", "fits").SingleLine(); });
      ui.Box("c").Width(80).Children(
          [&] { ui.Text("one two three four five six seven eight", "limited").MaxLines(2); });
      ui.Box("d").Width(80).Children(
          [&] { ui.Text("one two three four five six seven eight", "wraps"); });
      ui.Box("e").Width(40).Children([&] { ui.Text("Unbreakablewordhere", "word"); });
      ui.Box("f").Width(20).Opacity(0).Children(
          [&] { ui.Text("Hidden and cut", "hidden").SingleLine(); });
    });
  });
  host.Frame();
  std::vector<std::string> cut;
  for (const CutText& c : host.CutTexts()) {
    EXPECT_GT(c.needed, c.room) << c.text;
    cut.push_back(c.text);
  }
  EXPECT_EQ(cut, (std::vector<std::string>{"Sensitive content guard",
                                           "one two three four five six seven eight"}));
}

}  // namespace
}  // namespace zuvi::gui
