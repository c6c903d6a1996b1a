#include "gui/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "gui/headless_host.h"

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

}  // namespace
}  // namespace zuvi::gui
