#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/text.h"
#include "gui/text_drawing_testing.h"

namespace zuvi::gui {
namespace {

// A text in a start-aligned column is measured in the column's width, then laid out and drawn at
// the width it took.
ViewFn InColumn(const std::string& text, TextAlign align, float* width = nullptr) {
  return [=](Ui& ui) {
    ui.Column("page").Width(300).AlignItems(Align::kStart).Padding(4).Children([&] {
      auto t = ui.Text(text, "t").FontSize(15).SingleLine().TextAlign(align);
      if (width) t.Width(*width);
    });
  };
}

struct FitCase {
  std::string name;
  std::string text;
  TextAlign align;
  size_t layouts;  // the layouts the column's engine shapes
};

// A text that fits unwrapped is shaped once for the room it is offered and the width it takes,
// and draws the pixels of a text laid out at that width alone; a text placed by its width (right
// to left, centred) is shaped for each.
TEST(GuiTextCacheTest, AFittingTextIsShapedOnceAndDrawsAsAtItsOwnWidth) {
  const std::vector<FitCase> cases = {
      {"left to right", "剪贴板 Clipboard 😀", TextAlign::kStart, 1},
      {"right to left", "שלום עולם", TextAlign::kStart, 2},
      {"centred", "Clipboard", TextAlign::kCenter, 2},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextDrawing column;
    column.Frame(InColumn(c.text, c.align));
    const Tree& tree = column.core.ui().LastTree();
    const float width = tree.at(tree.FindKey("t")).geo.w;
    ASSERT_GT(width, 0);
    ASSERT_LT(width, 250) << "narrower than the column";
    EXPECT_EQ(column.text.cache_size(), c.layouts);

    float w = width;
    TextDrawing alone;
    alone.Frame(InColumn(c.text, c.align, &w));
    EXPECT_EQ(alone.text.cache_size(), 1u);
    EXPECT_TRUE(column.Pixels() == alone.Pixels());
  }
}

// The cache keeps at most its capacity, dropping the layout used longest ago: the latest texts
// are drawn again without shaping, the first ones are shaped anew.
TEST(GuiTextCacheTest, TheCacheIsBoundedAndDropsTheLeastRecentlyUsed) {
  TextDrawing d({360, 240}, 8);
  auto one = [](int i) {
    return [i](Ui& ui) { ui.Text("text " + std::to_string(i), "t").SingleLine(); };
  };
  for (int i = 0; i < 20; ++i) {
    d.Frame(one(i));
    EXPECT_LE(d.text.cache_size(), 8u);
  }
  const uint64_t shaped = d.text.shaped_bytes();
  d.Frame(one(19));
  d.Frame(one(15));
  EXPECT_EQ(d.text.shaped_bytes(), shaped) << "recent texts are kept";
  d.Frame(one(0));
  EXPECT_GT(d.text.shaped_bytes(), shaped) << "the oldest text was dropped";
  EXPECT_LE(d.text.cache_size(), 8u);
}

// A text of 14 px in a column 200 px wide, under a limit of max_lines, or on a single line (0).
ViewFn Elided(const std::string& text, int max_lines) {
  return [&text, max_lines](Ui& ui) {
    ui.Column("page").Width(200).Padding(4).Children([&] {
      auto t = ui.Text(text, "t").FontSize(14);
      if (max_lines > 0) {
        t.MaxLines(max_lines);
      } else {
        t.SingleLine();
      }
    });
  };
}

struct ElidedCase {
  std::string name;
  std::string shown;  // elided in the box by itself, and short enough to be shaped whole
  int max_lines;      // 0: a single line
};

// A long text that ends in an ellipsis is shaped only as far as it shows, and draws what the
// beginning of it draws by itself; one whose direction its beginning does not decide is shaped
// whole.
TEST(GuiTextCacheTest, ALongElidedTextIsShapedOnlyAsFarAsItShows) {
  const std::vector<ElidedCase> cases = {
      {"one line", "Clipboard history on every device, synced as you copy, kept for later", 0},
      {"two lines", "Clipboard history on every device, synced as you copy, kept for you", 2},
      {"two lines of CJK", "剪贴板历史同步到所有设备，复制即同步，随时取用，保存很久很久", 2},
      {"one line of Hebrew", "היסטוריית הלוח בכל מכשיר, מסונכרנת בזמן ההעתקה, שמורה להמשך", 0},
  };
  std::string tail;
  while (tail.size() < 50'000) tail += " more text that is never shown 后面的文字";
  for (const ElidedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextDrawing by_itself;
    by_itself.Frame(Elided(c.shown, c.max_lines));
    ASSERT_EQ(by_itself.text.shaped_bytes() % c.shown.size(), 0u) << "shaped whole";

    const std::string long_text = c.shown + tail;
    TextDrawing in_long;
    in_long.Frame(Elided(long_text, c.max_lines));
    EXPECT_LT(in_long.text.shaped_bytes(), 4'000u);
    EXPECT_TRUE(by_itself.Pixels() == in_long.Pixels());
  }

  // Nothing but punctuation before the cut: the Hebrew after it makes the line right to left.
  std::string undecided(600, '.');
  undecided += "שלום עולם";
  TextDrawing d;
  d.Frame(Elided(undecided, 0));
  EXPECT_GE(d.text.shaped_bytes(), undecided.size());
}

struct ShownCase {
  std::string name;
  std::string shown;  // elided in the box by itself, and short enough to be shaped whole
  std::string rest;   // repeated after it
  int max_lines;      // 0: a single line
  size_t at_most;     // the bytes of the long text shaped, at most
};

// A long elided text is shaped no further than a margin past what its lines can hold: a quarter of
// the font size a byte across each line, a line of a text of many short lines ending at its line
// break. The margin is short where the text there is of plain scripts (Latin, CJK). A list cut at
// a line break has its lines up to the limit shaped once more, ending in the ellipsis.
TEST(GuiTextCacheTest, ALongElidedTextIsShapedOnlyAMarginPastWhatItsLinesHold) {
  // 192 px at 14 px: at most 55 bytes a line.
  const std::vector<ShownCase> cases = {
      {"one line", "Clipboard history on every device, synced as you copy, kept for later",
       " and more text that is never shown", 0, 55 + 24},
      {"three lines of a list", "item one\nitem two\nitem three\nitem four", "\nanother item", 3,
       30 + 80 + 34},
      {"lines ended by CR LF", "item one\r\nitem two\r\nitem three\r\nitem four",
       "\r\nanother item", 3, 33 + 80 + 34},
      {"a long line between short ones", "first\n" + std::string(150, 'x') + "\nlast", "\nmore", 3,
       6 + 2 * 55 + 80},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextDrawing by_itself;
    by_itself.Frame(Elided(c.shown, c.max_lines));
    // Shaped whole (and its lines up to the limit again, with the ellipsis that ends them).
    ASSERT_GE(by_itself.text.shaped_bytes(), c.shown.size()) << "shaped whole";

    std::string long_text = c.shown;
    while (long_text.size() < 20'000) long_text += c.rest;
    TextDrawing in_long;
    in_long.Frame(Elided(long_text, c.max_lines));
    EXPECT_LE(in_long.text.shaped_bytes(), c.at_most);
    EXPECT_TRUE(by_itself.Pixels() == in_long.Pixels());
  }
}

struct ParagraphsCase {
  std::string name;
  std::string text;   // paragraphs, cut by the limit
  std::string drawn;  // what it draws as: one paragraph, or paragraphs within the limit
  int max_lines;
};

// The limit counts the lines of all the paragraphs, and the last line it keeps ends in an
// ellipsis: cut inside a later paragraph, or where a paragraph ends (a first one that fills the
// lines, a list), the text shows that more follows.
TEST(GuiTextCacheTest, AnEllipsisEndsTheLastLineOfParagraphsCutByTheLimit) {
  const std::string first = "第9段内容很长，需要换行显示。第9段内容很长，需要换行显示。";
  const std::string second = "第二段内容也很长，应该被截断。第二段内容也很长，应该被截断。";
  // Four lines in the box, the last one short.
  std::string four_lines;
  for (int i = 0; i < 5; ++i) four_lines += "占满四行的文字，";
  four_lines += "第一段正好";
  const std::vector<ParagraphsCase> cases = {
      {"cut in the second", first + "\n" + second, first + "\u2028" + second, 4},
      {"the first fills the lines", four_lines + "\n" + second, four_lines + "…", 4},
      {"a list", "item one\nitem two\nitem three\nitem four", "item one\nitem two\nitem three…", 3},
      {"a list ended by CR LF", "item one\r\nitem two\r\nitem three\r\nitem four",
       "item one\nitem two\nitem three…", 3},
  };
  for (const ParagraphsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextDrawing cut, drawn, first_lines;
    cut.Frame(Elided(c.text, c.max_lines));
    drawn.Frame(Elided(c.drawn, c.max_lines));
    EXPECT_TRUE(cut.Pixels() == drawn.Pixels());
    const Tree& tree = cut.core.ui().LastTree();
    EXPECT_EQ(tree.at(tree.FindKey("t")).geo.h,
              drawn.core.ui().LastTree().at(drawn.core.ui().LastTree().FindKey("t")).geo.h);
  }
  // Without the ellipsis the first paragraph alone would look the same.
  TextDrawing alone, both;
  alone.Frame(Elided(four_lines, 4));
  const Tree& lines = alone.core.ui().LastTree();
  ASSERT_EQ(lines.at(lines.FindKey("t")).geo.h, 4 * 21) << "the first paragraph takes four lines";
  both.Frame(Elided(four_lines + "\n" + second, 4));
  EXPECT_FALSE(alone.Pixels() == both.Pixels());
}

// In paragraphs laid out as one, the offsets of the text stay the node's: a highlight lies under
// its letters as in the text without a limit, and a press finds and a caret stands at the
// places of the text as given.
TEST(GuiTextCacheTest, ParagraphsCutByTheLimitKeepTheirOffsets) {
  const std::string text = "first line\r\nsecond word here\nthird\nfourth\nfifth";
  auto view = [&](int max_lines) {
    return [&text, max_lines](Ui& ui) {
      SpanStyle marked;
      marked.background = Color::Rgb(0xff0000);
      const size_t at = text.find("word");
      const std::vector<RichSpan> spans = {{std::string_view(text).substr(0, at), {}},
                                           {std::string_view(text).substr(at, 4), marked},
                                           {std::string_view(text).substr(at + 4), {}}};
      ui.Column("page").Width(200).Padding(4).Children([&] {
        auto t = ui.RichText(spans, "t").FontSize(14);
        if (max_lines > 0) t.MaxLines(max_lines);
      });
    };
  };
  TextDrawing limited, free;
  limited.Frame(view(3));
  free.Frame(view(0));
  // The first two rows are the same in both.
  const Tree& tree = limited.core.ui().LastTree();
  const Node& node = tree.at(tree.FindKey("t"));
  const Rect second_line = limited.text.CaretAt(tree, node, text.find("second"));
  ASSERT_GT(second_line.y, 0) << "on the second row";
  const size_t stride = size_t(cairo_image_surface_get_stride(limited.surface));
  const size_t rows = size_t(4 + second_line.y + second_line.h);
  EXPECT_EQ(limited.Pixels().substr(0, rows * stride), free.Pixels().substr(0, rows * stride));
  EXPECT_EQ(limited.text.IndexAt(tree, node, 0, second_line.y + 1), text.find("second"));
  EXPECT_EQ(limited.text.IndexAt(tree, node, 190, 1), text.find("\r\n"))
      << "past the end of the first line: its end";
  EXPECT_EQ(limited.text.CaretAt(tree, node, text.find("\r\n")).y, 0);
}

// A text under a line limit whose later paragraphs are not drawn takes the width of the lines it
// shows (the last one ending in the ellipsis that stands for the rest), however wide the hidden
// ones are.
TEST(GuiTextCacheTest, ALineLimitedTextTakesTheWidthOfTheLinesItShows) {
  auto view = [](const std::string& text) {
    return [text](Ui& ui) {
      ui.Column("page").Width(300).AlignItems(Align::kStart).Padding(4).Children([&] {
        ui.Text(text, "t").FontSize(14).MaxLines(3);
      });
    };
  };
  auto width = [&](const std::string& text) {
    TextDrawing d;
    d.Frame(view(text));
    const Tree& tree = d.core.ui().LastTree();
    return tree.at(tree.FindKey("t")).geo.w;
  };
  const float shown = width("one\ntwo\nthree…");
  ASSERT_GT(shown, 0);
  EXPECT_LT(shown, 100);
  EXPECT_FLOAT_EQ(width("one\ntwo\nthree\na hidden line far wider than the lines above it"), shown);
}

}  // namespace
}  // namespace zuvi::gui
