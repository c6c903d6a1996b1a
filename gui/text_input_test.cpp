#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

// One text input (and a button to move focus to) in a headless window; records changes and
// submits per frame.
class TextInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) {
      ui.Column().Children([&] {
        El in = ui.TextInput(value_, options_, "field");
        in.Size(200, 30).Padding(0, 4);
        if (in.Changed()) ++changes_;
        if (in.Submitted()) submitted_.push_back(value_);
        ui.Button("other").Size(50, 20);
      });
    });
    host_.Frame();
    host_.Click(host_.Center("field"));
    host_.Frame();
  }

  // Text of the line as drawn (runs before and after the caret).
  std::string Drawn() const {
    const Tree& t = host_.LastTree();
    std::string s;
    for (std::string_view k : {"gui.text_input.before", "gui.text_input.after"}) {
      uint32_t i = t.FindKey(k);
      if (i != kNoNode) s += t.Text(t.at(i));
    }
    return s;
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{400, 200}, 1}};
  std::string value_;
  TextInputOptions options_;
  int changes_ = 0;
  std::vector<std::string> submitted_;
};

TEST_F(TextInputTest, TypingEditingAndSubmitKeepTheTextWhole) {
  host_.TypeText("a\U0001F600b");
  host_.TypeText("\u4e2d\u6587");
  host_.Frame();
  EXPECT_EQ(value_, "a\U0001F600b\u4e2d\u6587");
  EXPECT_EQ(changes_, 1);  // one frame, one change
  // Left twice, Backspace: removes "b"; then Shift+Home and Delete removes the rest before it.
  host_.PressKey(KeyCode::kLeft);
  host_.PressKey(KeyCode::kLeft);
  host_.PressKey(KeyCode::kBackspace);
  host_.Frame();
  EXPECT_EQ(value_, "a\U0001F600\u4e2d\u6587");
  host_.PressKey(KeyCode::kHome, kModShift);
  host_.PressKey(KeyCode::kDelete);
  host_.TypeText("x");
  host_.PressKey(KeyCode::kEnter);
  host_.Frame();
  EXPECT_EQ(value_, "x\u4e2d\u6587");
  EXPECT_EQ(submitted_, std::vector<std::string>{"x\u4e2d\u6587"});
  EXPECT_EQ(Drawn(), value_);
}

TEST_F(TextInputTest, CompositionIsDrawnInPlaceAndCommitReplacesIt) {
  host_.TypeText("ab");
  host_.PressKey(KeyCode::kLeft);
  host_.Frame();
  host_.Compose("zhong", 5);
  host_.Frame();
  EXPECT_EQ(value_, "ab");
  EXPECT_EQ(Drawn(), "azhongb");
  ASSERT_TRUE(host_.ui().TextInputRect().has_value());
  // Keys while composing belong to the input method.
  host_.PressKey(KeyCode::kBackspace);
  host_.Frame();
  EXPECT_EQ(value_, "ab");
  host_.Compose("", 0);
  host_.TypeText("\u4e2d");
  host_.Frame();
  EXPECT_EQ(value_, "a\u4e2db");
  EXPECT_EQ(Drawn(), "a\u4e2db");
}

TEST_F(TextInputTest, CandidateWindowFollowsTheCaretAndStopsWithoutFocus) {
  host_.Frame();
  auto empty = host_.ui().TextInputRect();
  ASSERT_TRUE(empty.has_value());
  host_.TypeText("wide text");
  host_.Frame();
  host_.Frame();
  auto typed = host_.ui().TextInputRect();
  ASSERT_TRUE(typed.has_value());
  EXPECT_GT(typed->x, empty->x);
  host_.Click(host_.Center("other"));
  host_.Frame();
  EXPECT_FALSE(host_.ui().TextInputRect().has_value());
}

TEST_F(TextInputTest, LongTextScrollsToKeepTheCaretVisible) {
  host_.TypeText("a long line of text that is much wider than the two hundred pixel field");
  host_.Frame();
  host_.Frame();
  Rect field = *host_.Bounds("field");
  auto caret = [&] {
    const Tree& t = host_.LastTree();
    return t.at(t.FindKey("gui.text_input.caret")).geo.screen;
  };
  EXPECT_LE(caret().Right(), field.Right());
  EXPECT_GE(caret().x, field.x);
  host_.PressKey(KeyCode::kHome);
  host_.Frame();
  host_.Frame();
  EXPECT_NEAR(caret().x, field.x + 4, 0.5);  // back at the start, after the padding
}

TEST_F(TextInputTest, KeyHookConsumesKeysBeforeTheField) {
  std::vector<KeyCode> hooked;
  options_.key_hook = [&](const KeyPress& k) {
    hooked.push_back(k.key);
    return k.key == KeyCode::kBackspace || k.key == KeyCode::kEnter;
  };
  host_.TypeText("ab");
  host_.PressKey(KeyCode::kBackspace);
  host_.PressKey(KeyCode::kEnter);
  host_.PressKey(KeyCode::kLeft);
  host_.PressKey(KeyCode::kDelete);
  host_.Frame();
  EXPECT_EQ(value_, "a");
  EXPECT_TRUE(submitted_.empty());
  EXPECT_EQ(hooked, (std::vector<KeyCode>{KeyCode::kBackspace, KeyCode::kEnter, KeyCode::kLeft,
                                          KeyCode::kDelete}));
}

TEST_F(TextInputTest, TabReachesTheKeyHookOnlyWhenTheFieldClaimsIt) {
  struct Case {
    bool hook_tab;
    bool consume;
    uint8_t mods;
    bool hooked;
    const char* focused;  // after the key
  };
  const Case cases[] = {
      {false, true, kModNone, false, "other"}, {true, true, kModNone, true, "field"},
      {true, true, kModShift, true, "field"},  {true, false, kModNone, true, "other"},
      {true, false, kModShift, true, "other"},  // back from the first stop wraps to the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hook_tab << c.consume << int(c.mods));
    bool hooked = false;
    options_.hook_tab = c.hook_tab;
    options_.key_hook = [&](const KeyPress& k) {
      if (k.key != KeyCode::kTab) return false;
      hooked = true;
      return c.consume;
    };
    host_.Click(host_.Center("field"));
    host_.Frame();
    host_.TypeText("ab");
    host_.Frame();
    host_.PressKey(KeyCode::kTab, c.mods);
    host_.Frame();
    host_.Frame();
    EXPECT_EQ(hooked, c.hooked);
    const Tree& t = host_.LastTree();
    uint32_t f = t.Find(host_.ui().FocusedId());
    ASSERT_NE(f, kNoNode);
    EXPECT_EQ(t.Key(t.at(f)), c.focused);
    EXPECT_EQ(value_.substr(value_.size() - 2), "ab");  // Tab typed nothing
  }
}

TEST_F(TextInputTest, CopyCutPasteThroughTheClipboardWithPasteHook) {
  host_.TypeText("hello");
  host_.PressKey(KeyCode::kA, kModCtrl);
  host_.PressKey(KeyCode::kX, kModCtrl);
  host_.Frame();
  EXPECT_EQ(value_, "");
  EXPECT_EQ(host_.clipboard().Text(), "hello");

  host_.clipboard().SetText("one\ntwo");
  host_.PressKey(KeyCode::kV, kModCtrl);
  host_.Frame();
  EXPECT_EQ(value_, "one two");

  options_.paste_hook = [](std::string& text) {
    if (text == "refused") return false;
    text = "[" + text + "]";
    return true;
  };
  host_.clipboard().SetText("refused");
  host_.PressKey(KeyCode::kV, kModCtrl);
  host_.Frame();
  EXPECT_EQ(value_, "one two");
  host_.clipboard().SetText("ok");
  host_.PressKey(KeyCode::kV, kModCtrl);
  host_.Frame();
  EXPECT_EQ(value_, "one two[ok]");
}

TEST_F(TextInputTest, PasswordIsMaskedPerGraphemeAndNeverCopied) {
  options_.password = true;
  host_.TypeText("a\U0001F600\u4e2d");
  host_.Frame();
  EXPECT_EQ(Drawn(), "\u2022\u2022\u2022");
  host_.clipboard().SetText("before");
  host_.PressKey(KeyCode::kA, kModCtrl);
  host_.PressKey(KeyCode::kC, kModCtrl);
  host_.PressKey(KeyCode::kX, kModCtrl);
  host_.Frame();
  EXPECT_EQ(host_.clipboard().Text(), "before");
  EXPECT_EQ(value_, "a\U0001F600\u4e2d");
}

TEST_F(TextInputTest, MaximumLengthAndOutsideChanges) {
  options_.max_length = 4;
  host_.TypeText("a\U0001F600b\u4e2d\u6587");
  host_.Frame();
  EXPECT_EQ(value_, "a\U0001F600b\u4e2d");
  value_ = "zz";  // the view replaces the value: the field follows, caret at the end
  host_.Frame();
  host_.TypeText("y");
  host_.Frame();
  EXPECT_EQ(value_, "zzy");
  // A value over the limit from outside is cut and written back; the caret stays where it is.
  value_ = "123456";
  host_.Frame();
  EXPECT_EQ(value_, "1234");
  host_.PressKey(KeyCode::kLeft);
  host_.PressKey(KeyCode::kBackspace);
  host_.Frame();
  EXPECT_EQ(value_, "124");
}

TEST_F(TextInputTest, PressPlacesTheCaretAndDragSelects) {
  host_.TypeText("ab中文cd");
  host_.Frame();
  Rect r = *host_.Bounds("field");
  Rect after_b = *host_.Bounds("gui.text_input.before");
  // Press at the field's left edge: caret before "a".
  host_.Click(Point{r.x + 1, r.y + r.h / 2});
  host_.Frame();
  host_.TypeText("x");
  host_.Frame();
  EXPECT_EQ(value_, "xab中文cd");
  // Drag from the left edge to past the end selects everything.
  host_.PointerDown(Point{r.x + 1, r.y + r.h / 2});
  host_.Frame();
  host_.MovePointer(Point{r.Right() - 2, r.y + r.h / 2});
  host_.Frame();
  host_.PointerUp(Point{r.Right() - 2, r.y + r.h / 2});
  host_.TypeText("z");
  host_.Frame();
  EXPECT_EQ(value_, "z");
  EXPECT_GT(after_b.w, 0);
}

// Typing and Tab that arrive between two frames: each piece of text stays in the field it was
// typed into, although the focus moved before the frame was built.
TEST(TextInputBatchTest, TextTypedBeforeATabInOneBatchStaysInItsField) {
  base::ManualClock clock;
  HeadlessHost host{clock, HeadlessOptions{{400, 200}, 1}};
  std::string first, second;
  host.SetView([&](Ui& ui) {
    ui.Column().Children([&] {
      ui.TextInput(first, {}, "first").Size(200, 30);
      ui.TextInput(second, {}, "second").Size(200, 30);
    });
  });
  host.Frame();
  host.Click(host.Center("first"));
  host.Frame();
  host.TypeText("ab");
  host.PressKey(KeyCode::kTab);
  host.TypeText("cd");
  host.PressKey(KeyCode::kBackspace);
  host.Frame();
  EXPECT_EQ(first, "ab");
  EXPECT_EQ(second, "c");
  const Tree& t = host.LastTree();
  uint32_t f = t.Find(host.ui().FocusedId());
  ASSERT_NE(f, kNoNode);
  EXPECT_EQ(t.Key(t.at(f)), "second");
}

TEST_F(TextInputTest, UnfocusedFieldIgnoresTypingAndDropsComposition) {
  host_.Compose("ni", 2);
  host_.Frame();
  host_.Click(host_.Center("other"));
  host_.Frame();
  EXPECT_EQ(Drawn(), "");
  host_.TypeText("lost");
  host_.Frame();
  EXPECT_EQ(value_, "");
}

TEST_F(TextInputTest, CaretBlinksFromTheLastEditAndRestsWhenIdle) {
  auto caret_on = [&] {
    const Tree& t = host_.LastTree();
    return !t.at(t.FindKey("gui.text_input.caret")).background.Transparent();
  };
  // Runs the frames the field asks for, up to a limit; returns how many ran.
  auto run_due = [&](int limit) {
    int frames = 0;
    for (; frames < limit; ++frames) {
      std::optional<int64_t> wait = host_.scheduler().TimeToNextFrame();
      if (!wait) break;
      clock_.Advance(*wait);
      host_.Frame();
    }
    return frames;
  };
  host_.Frame();
  EXPECT_TRUE(caret_on());
  EXPECT_EQ(host_.scheduler().TimeToNextFrame(), 500);  // the next flip, not every frame
  clock_.Advance(500);
  host_.Frame();
  EXPECT_FALSE(caret_on());
  clock_.Advance(250);
  host_.TypeText("a");  // an edit shows the caret at once and restarts the blink
  host_.Frame();
  EXPECT_TRUE(caret_on());
  clock_.Advance(500);
  host_.Frame();
  EXPECT_FALSE(caret_on());
  // Left alone, it settles on and the window goes idle: about one frame per flip until then.
  EXPECT_LT(run_due(100), 25);
  EXPECT_TRUE(caret_on());
  EXPECT_FALSE(host_.scheduler().TimeToNextFrame());
  // Under reduced motion it never blinks.
  host_.ui().SetReducedMotion(true);
  host_.TypeText("b");
  host_.Frame();
  EXPECT_LE(run_due(100), 1);
  EXPECT_TRUE(caret_on());
}

TEST_F(TextInputTest, AReadOnlyFieldMovesAndCopiesButNeverEdits) {
  value_ = "abc";
  options_.read_only = true;
  host_.Frame();
  host_.TypeText("x");
  host_.PressKey(KeyCode::kBackspace);
  host_.PressKey(KeyCode::kA, kModCtrl);
  host_.PressKey(KeyCode::kC, kModCtrl);
  host_.PressKey(KeyCode::kX, kModCtrl);
  host_.Frame();
  host_.PressKey(KeyCode::kV, kModCtrl);
  host_.Frame();
  EXPECT_EQ(value_, "abc");
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(host_.clipboard().Text(), std::optional<std::string>("abc"));
}

}  // namespace
}  // namespace zuvi::gui
