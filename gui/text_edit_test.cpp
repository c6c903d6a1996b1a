#include "gui/text_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::gui {
namespace {

constexpr std::string_view kMixedScripts = "a\U0001F600b\u4e2d\u6587";  // a😀b中文: 5 code points
constexpr std::string_view kFamily = "\U0001F469\u200D\U0001F469\u200D\U0001F467";  // ZWJ sequence
constexpr std::string_view kFlag = "\U0001F1E8\U0001F1F3";                          // regional pair

TEST(TextEditTest, CaretWalksGraphemesAndReportsCodePoints) {
  TextEdit e{std::string(kMixedScripts)};
  EXPECT_EQ(e.caret(), 5u);
  std::vector<size_t> seen;
  for (int i = 0; i < 6; ++i) {
    seen.push_back(e.caret());
    e.MoveLeft();
  }
  EXPECT_EQ(seen, (std::vector<size_t>{5, 4, 3, 2, 1, 0}));
  e.MoveLeft();
  EXPECT_EQ(e.caret(), 0u);
}

// Every deletion position over text holding multi-byte and multi-code-point graphemes leaves valid
// text with exactly one grapheme gone.
TEST(TextEditTest, DeletingAtEveryPositionRemovesWholeGraphemes) {
  struct Case {
    std::string text;
    std::vector<std::string> graphemes;
  };
  std::vector<Case> cases = {
      {std::string(kMixedScripts), {"a", "\U0001F600", "b", "\u4e2d", "\u6587"}},
      {"x" + std::string(kFamily) + "y", {"x", std::string(kFamily), "y"}},
      {std::string(kFlag) + "e\u0301", {std::string(kFlag), "e\u0301"}},
  };
  for (const Case& c : cases) {
    for (size_t g = 0; g < c.graphemes.size(); ++g) {
      std::string expect;
      for (size_t k = 0; k < c.graphemes.size(); ++k) {
        if (k != g) expect += c.graphemes[k];
      }
      TextEdit back{c.text};
      back.MoveHome();
      for (size_t k = 0; k <= g; ++k) back.MoveRight();
      EXPECT_TRUE(back.DeleteBackward());
      EXPECT_EQ(back.text(), expect) << c.text << " backspace at grapheme " << g;

      TextEdit fwd{c.text};
      fwd.MoveHome();
      for (size_t k = 0; k < g; ++k) fwd.MoveRight();
      EXPECT_TRUE(fwd.DeleteForward());
      EXPECT_EQ(fwd.text(), expect) << c.text << " delete at grapheme " << g;
    }
  }
}

TEST(TextEditTest, SelectionSnapsToGraphemesAndReplacesOnInsert) {
  TextEdit e{std::string(kMixedScripts)};
  e.Select(1, 3);  // 😀b
  EXPECT_EQ(e.SelectedText(), "\U0001F600b");
  EXPECT_TRUE(e.Insert("\u4f60"));
  EXPECT_EQ(e.text(), "a\u4f60\u4e2d\u6587");
  EXPECT_EQ(e.caret(), 2u);
  EXPECT_FALSE(e.HasSelection());

  // An offset inside a ZWJ sequence moves to the sequence's start.
  TextEdit f{"x" + std::string(kFamily)};
  f.Select(0, 3);
  EXPECT_EQ(f.SelectedText(), "x");

  // Shift+arrows extend; a plain arrow collapses to the near end.
  TextEdit g{std::string(kMixedScripts)};
  g.MoveHome();
  g.MoveRight(true);
  g.MoveRight(true);
  EXPECT_EQ(g.SelectedText(), "a\U0001F600");
  g.MoveLeft();
  EXPECT_EQ(g.caret(), 0u);
  EXPECT_FALSE(g.HasSelection());
}

TEST(TextEditTest, MaximumLengthCountsCodePointsAndKeepsWholeGraphemes) {
  struct Case {
    std::string start;
    std::string insert;
    size_t max;
    std::string want;
  };
  std::vector<Case> cases = {
      {"", std::string(kMixedScripts), 3, "a\U0001F600b"},
      {"ab", "\u4e2d\u6587\u5b57", 4, "ab\u4e2d\u6587"},
      {"ab", std::string(kFlag), 3, "ab"},                         // half a flag is never inserted
      {"a", std::string(kFamily), 6, "a" + std::string(kFamily)},  // 5 code points, one grapheme
      {"a", std::string(kFamily), 5, "a"},
      {"abc", "d", 3, "abc"},
  };
  for (const Case& c : cases) {
    TextEdit e{c.start};
    e.SetMaxLength(c.max);
    e.Insert(c.insert);
    EXPECT_EQ(e.text(), c.want) << c.start << " + " << c.insert;
  }
  // Replacing a selection frees its room.
  TextEdit e{"abc"};
  e.SetMaxLength(3);
  e.Select(1, 2);
  EXPECT_TRUE(e.Insert("\U0001F600"));
  EXPECT_EQ(e.text(), "a\U0001F600c");
  // A value set from outside is cut too.
  e.SetText(kMixedScripts);
  EXPECT_EQ(e.text(), "a\U0001F600b");
}

TEST(TextEditTest, InsertCleansInvalidBytesAndControls) {
  TextEdit e;
  e.Insert(std::string("a\xff\x01\tb", 5));
  EXPECT_EQ(e.text(), "a\uFFFD\tb");
}

TEST(TextEditTest, WordMovesAndDeletes) {
  TextEdit e{"hello big world"};
  e.MoveLeft(false, true);
  EXPECT_EQ(e.caret(), 10u);
  EXPECT_TRUE(e.DeleteBackward(true));
  EXPECT_EQ(e.text(), "hello world");
  e.MoveHome();
  e.MoveRight(false, true);
  EXPECT_EQ(e.caret(), 5u);
  EXPECT_TRUE(e.DeleteForward(true));
  EXPECT_EQ(e.text(), "hello");
}

TEST(TextEditTest, CompositionIsNotPartOfTheValue) {
  TextEdit e{"a"};
  e.SetComposition("\u4e2d\u6587", 1);
  EXPECT_EQ(e.text(), "a");
  EXPECT_EQ(e.composition_cursor_byte(), 3u);
  e.ClearComposition();
  EXPECT_FALSE(e.composing());
}

}  // namespace
}  // namespace zuvi::gui

namespace zuvi::gui {
namespace {

TEST(TextEditMultiline, KeepsLineBreaksOnlyWhenAsked) {
  TextEdit single;
  single.SetText("a\r\nb\x01");
  EXPECT_EQ(single.text(), "ab");
  TextEdit multi;
  multi.SetMultiline(true);
  multi.SetText("a\r\nb\x01");
  EXPECT_EQ(multi.text(), "a\r\nb") << "other control characters still go";
  multi.Select(1, 3);
  EXPECT_EQ(multi.SelectedText(), "\r\n");
}

}  // namespace
}  // namespace zuvi::gui
