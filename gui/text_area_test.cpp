#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/text_edit.h"

namespace zuvi::gui {
namespace {

// One text area (and a button to move focus to) in a headless window, focused.
class TextAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) {
      ui.Column().Children([&] {
        El area = ui.TextArea(value_, options_, "area");
        area.Width(200).Padding(4);
        if (area.Changed()) ++changes_;
        ui.Button("other").Size(50, 20);
      });
    });
    Settle();
    host_.Click(host_.Center("area"));
    Settle();
  }

  // Frames until the layout shows the last edit (the caret is placed on it).
  void Settle() {
    for (int i = 0; i < 3; ++i) host_.Frame();
  }
  void Press(KeyCode key, uint8_t mods = kModNone) {
    host_.PressKey(key, mods);
    Settle();
  }
  void SetValue(std::string text) {
    value_ = std::move(text);
    Settle();
  }

  const Node& NodeOf(std::string_view key) const {
    const Tree& t = host_.LastTree();
    return t.at(t.FindKey(key));
  }
  Rect Caret() const { return NodeOf("gui.text_area.caret").geo.screen; }
  // The caret's byte offset, read back by typing a marker and removing it again.
  size_t CaretByte() {
    std::string before = value_;
    host_.TypeText("|");
    Settle();
    size_t at = value_.find('|');
    Press(KeyCode::kBackspace);
    EXPECT_EQ(value_, before);
    return at;
  }
  float LineHeight() const { return Caret().h; }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{400, 400}, 1}};
  std::string value_;
  TextAreaOptions options_;
  int changes_ = 0;
};

TEST_F(TextAreaTest, EnterStartsALineAndEditsJoinLinesAgain) {
  host_.TypeText("one");
  host_.PressKey(KeyCode::kEnter);
  host_.TypeText("two");
  host_.PressKey(KeyCode::kEnter, kModShift);
  host_.Frame();
  EXPECT_EQ(value_, "one\ntwo\n");
  EXPECT_EQ(changes_, 1);
  host_.PressKey(KeyCode::kBackspace);
  host_.PressKey(KeyCode::kHome);  // the start of "two"
  host_.PressKey(KeyCode::kBackspace);
  host_.Frame();
  EXPECT_EQ(value_, "onetwo");
  // The model keeps a line feed that came with the bound value.
  SetValue("a\nb");
  Press(KeyCode::kEnd, kModCtrl);
  Press(KeyCode::kDelete);
  EXPECT_EQ(value_, "a\nb");
  Press(KeyCode::kLeft);
  Press(KeyCode::kBackspace);
  EXPECT_EQ(value_, "ab");
}

TEST_F(TextAreaTest, UpAndDownMoveBetweenLinesKeepingTheColumn) {
  SetValue("wide first line\nab\nanother wide line");
  Press(KeyCode::kHome, kModCtrl);
  const float top = Caret().y;
  const float lh = LineHeight();
  ASSERT_GT(lh, 0);
  Press(KeyCode::kDown);
  EXPECT_EQ(CaretByte(), 16u);  // start of "ab"
  EXPECT_NEAR(Caret().y, top + lh, 0.5);
  Press(KeyCode::kEnd);
  Press(KeyCode::kUp);
  const size_t above = CaretByte();
  EXPECT_GT(above, 0u);
  EXPECT_LT(above, 15u);  // under the end of "ab", inside the wider line
  // A run of vertical moves keeps the column of its first move across the short line.
  // (Reading the caret back types, which ends the run, so each run is read at its end.)
  Press(KeyCode::kEnd, kModCtrl);
  Press(KeyCode::kUp);
  EXPECT_EQ(CaretByte(), 18u);  // the end of "ab"
  Press(KeyCode::kEnd, kModCtrl);
  Press(KeyCode::kUp);
  Press(KeyCode::kUp);
  EXPECT_GT(CaretByte(), 2u);  // back out to the long line's column
  // Past the first line Up goes to the start, past the last Down to the end.
  Press(KeyCode::kUp);
  EXPECT_EQ(CaretByte(), 0u);
  Press(KeyCode::kDown);
  Press(KeyCode::kDown);
  Press(KeyCode::kDown);
  EXPECT_EQ(CaretByte(), value_.size());
  // Shift extends the selection over the lines.
  Press(KeyCode::kHome, kModCtrl);
  Press(KeyCode::kDown, kModShift);
  Press(KeyCode::kC, kModCtrl);
  EXPECT_EQ(host_.clipboard().Text(), "wide first line\n");
}

TEST_F(TextAreaTest, LongParagraphsWrapAndTheCaretFollowsTheWrappedLines) {
  SetValue("many short words that wrap over several lines of the narrow area");
  const Node& text = NodeOf("gui.text_area.text");
  Press(KeyCode::kHome, kModCtrl);
  const float lh = LineHeight();
  EXPECT_GE(text.geo.h, 3 * lh);
  EXPECT_LE(text.geo.w, 192.5);
  Press(KeyCode::kDown);
  const size_t second = CaretByte();
  EXPECT_GT(second, 0u);
  EXPECT_LT(second, value_.size());
  EXPECT_EQ(value_[second - 1], ' ');  // a wrapped line starts after a word
  // End stops at the end of the wrapped line, not at the paragraph's end.
  Press(KeyCode::kEnd);
  const size_t end = CaretByte();
  EXPECT_GT(end, second);
  EXPECT_LT(end, value_.size());
  Press(KeyCode::kUp);
  Press(KeyCode::kHome);
  EXPECT_EQ(CaretByte(), 0u);
}

TEST_F(TextAreaTest, KeysAfterAnEditInTheSameFrameUseTheParagraphs) {
  // The last layout does not show "ab\ncd" yet: Up moves by the text's own lines.
  host_.TypeText("ab");
  host_.PressKey(KeyCode::kEnter);
  host_.TypeText("cd");
  host_.PressKey(KeyCode::kUp);
  host_.TypeText("X");
  host_.PressKey(KeyCode::kDown);
  host_.PressKey(KeyCode::kEnd);
  host_.TypeText("Y");
  host_.Frame();
  EXPECT_EQ(value_, "abX\ncdY");
}

TEST_F(TextAreaTest, PasteKeepsLineBreaksAsLineFeedsWithinTheLimit) {
  struct Case {
    const char* clipboard;
    size_t max_length;
    const char* want;
  };
  const Case cases[] = {
      {"a\r\nb\rc\n", 0, "a\nb\nc\n"},
      {"tab\there", 0, "tab\there"},
      {"one\ntwo", 5, "one\nt"},
      {"\xff\n", 0, "\xEF\xBF\xBD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clipboard);
    options_.max_length = c.max_length;
    SetValue("");
    host_.clipboard().SetText(c.clipboard);
    Press(KeyCode::kV, kModCtrl);
    EXPECT_EQ(value_, c.want);
  }
  options_.max_length = 0;
  options_.paste_hook = [](std::string& text) { return text != "refused"; };
  SetValue("x");
  host_.clipboard().SetText("refused");
  Press(KeyCode::kV, kModCtrl);
  EXPECT_EQ(value_, "x");
  options_.read_only = true;
  host_.clipboard().SetText("fine");
  Press(KeyCode::kV, kModCtrl);
  Press(KeyCode::kEnter);
  host_.TypeText("t");
  Settle();
  EXPECT_EQ(value_, "x");
}

TEST_F(TextAreaTest, HeightGrowsWithTheLinesThenTheTextScrolls) {
  options_.min_lines = 2;
  options_.max_lines = 4;
  SetValue("");
  const float lh = LineHeight();
  ASSERT_GT(lh, 0);
  auto viewport = [&] { return NodeOf("gui.text_area.viewport").geo.h; };
  EXPECT_NEAR(viewport(), 2 * lh, 0.5);
  SetValue("1\n2\n3");
  EXPECT_NEAR(viewport(), 3 * lh, 0.5);
  std::string many;
  for (int i = 0; i < 12; ++i) many += "line " + std::to_string(i) + "\n";
  SetValue(many);
  EXPECT_NEAR(viewport(), 4 * lh, 0.5);
  Rect area = *host_.Bounds("area");
  // Typing at the end scrolls the caret into view.
  Press(KeyCode::kEnd, kModCtrl);
  host_.TypeText("end");
  Settle();
  EXPECT_GE(Caret().y, area.y);
  EXPECT_LE(Caret().Bottom(), area.Bottom() + 0.5);
  EXPECT_LT(NodeOf("gui.text_area.text").geo.screen.y, area.y);
  // Back at the start; the wheel then scrolls without moving the caret.
  Press(KeyCode::kHome, kModCtrl);
  EXPECT_NEAR(NodeOf("gui.text_area.text").geo.screen.y, area.y + 4, 0.5);
  host_.Wheel(host_.Center("area"), Point{0, 2 * lh});
  Settle();
  EXPECT_NEAR(NodeOf("gui.text_area.text").geo.screen.y, area.y + 4 - 2 * lh, 0.5);
  EXPECT_EQ(CaretByte(), 0u);
}

TEST_F(TextAreaTest, PressPlacesTheCaretAndDraggingSelectsAcrossLines) {
  SetValue("first\nsecond\nthird");
  Rect text = NodeOf("gui.text_area.text").geo.screen;
  const float lh = LineHeight();
  host_.Click(Point{text.x + 1, text.y + lh * 1.5f});
  Settle();
  EXPECT_EQ(CaretByte(), 6u);  // start of "second"
  host_.PointerDown(Point{text.x + 1, text.y + lh * 0.5f});
  host_.Frame();
  host_.MovePointer(Point{text.x + 1, text.y + lh * 2.5f});
  host_.Frame();
  host_.PointerUp(Point{text.x + 1, text.y + lh * 2.5f});
  Settle();
  Press(KeyCode::kC, kModCtrl);
  EXPECT_EQ(host_.clipboard().Text(), "first\nsecond\n");
}

TEST_F(TextAreaTest, CompositionIsDrawnInPlaceAndPlaceholderWhileEmpty) {
  options_.placeholder = "notes";
  SetValue("");
  EXPECT_EQ(host_.LastTree().FindKey("gui.text_area.placeholder") != kNoNode, true);
  host_.TypeText("a\nb");
  host_.PressKey(KeyCode::kLeft);
  host_.Frame();
  host_.Compose("zh", 2);
  Settle();
  const Tree& t = host_.LastTree();
  EXPECT_EQ(t.Text(t.at(t.FindKey("gui.text_area.text"))), "a\nzhb");
  EXPECT_EQ(t.FindKey("gui.text_area.placeholder"), kNoNode);
  host_.PressKey(KeyCode::kUp);  // the input method's while composing
  host_.Compose("", 0);
  host_.TypeText("\u4e2d");
  Settle();
  EXPECT_EQ(value_, "a\n\u4e2db");
  ASSERT_TRUE(host_.ui().TextInputRect().has_value());
  EXPECT_GT(host_.ui().TextInputRect()->y, host_.Bounds("area")->y + 4 + LineHeight() - 1);
}

}  // namespace
}  // namespace zuvi::gui
