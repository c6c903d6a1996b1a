#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

// One selectable text of two styled spans over two lines, and a button to move the focus to.
class SelectableTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) {
      ui.Column().Padding(10).Children([&] {
        SpanStyle bold;
        bold.weight = 700;
        std::vector<RichSpan> spans = {{first_, SpanStyle{}}, {second_, bold}};
        ui.SelectableText(spans, {}, "doc").Width(Pct(100)).FontSize(14);
        ui.Button("other").Size(50, 20);
      });
    });
    host_.Frame();
  }
  Rect TextBox() const { return *host_.Bounds("gui.selectable.text"); }
  // Presses at a, drags to b and lets go there, a frame after each step.
  void Drag(Point a, Point b) {
    host_.PointerDown(a);
    host_.Frame();
    host_.MovePointer(b);
    host_.Frame();
    host_.PointerUp(b);
    host_.Frame();
  }
  std::optional<std::string> Copy() {
    host_.clipboard().SetText("(none)");
    host_.PressKey(KeyCode::kC, kModCtrl);
    host_.Frame();
    return host_.clipboard().Text();
  }
  // The backgrounds of the drawn spans, in order.
  std::vector<std::string> SelectedRuns() const {
    const Tree& t = host_.LastTree();
    uint32_t i = t.FindKey("gui.selectable.text");
    std::vector<std::string> out;
    if (i == kNoNode) return out;
    std::string_view text = t.Text(t.at(i));
    for (const Span& s : t.Spans(t.at(i))) {
      if (s.style.background.a != 0) out.emplace_back(text.substr(s.begin, s.end - s.begin));
    }
    return out;
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{400, 200}, 1}};
  std::string first_ = "first line\n";
  std::string second_ = "second \u4e2d\u6587 line";
};

TEST_F(SelectableTextTest, DraggingSelectsAcrossLinesAndSpans) {
  Rect r = TextBox();
  // From the start of the first line to the start of the second: the first line with its break.
  Drag({r.x + 0.5f, r.y + 3}, {r.x + 0.5f, r.y + r.h - 3});
  EXPECT_EQ(Copy(), "first line\n");
  EXPECT_EQ(SelectedRuns(), std::vector<std::string>{"first line\n"});
  // From the middle of the first line to below the text: the rest, across the bold span.
  Drag({r.x + r.w - 1, r.y + 3}, {r.x + 1, r.y + r.h + 40});
  EXPECT_EQ(Copy(), "\nsecond \u4e2d\u6587 line");
  EXPECT_EQ(SelectedRuns(), (std::vector<std::string>{"\n", "second \u4e2d\u6587 line"}))
      << "the selection is cut at the span boundary, each part keeps its style";
  // Dragging backwards, from past the end of the last line to above the text, selects it all.
  Drag({r.x + r.w - 1, r.y + r.h - 3}, {r.x + 20, r.y - 5});
  EXPECT_EQ(Copy(), first_ + second_);
}

TEST_F(SelectableTextTest, KeysSelectAndNothingEdits) {
  Rect r = TextBox();
  host_.Click({r.x + 0.5f, r.y + 3});
  host_.Frame();
  EXPECT_EQ(Copy(), "(none)") << "a click alone selects nothing";
  host_.PressKey(KeyCode::kRight, kModShift | kModCtrl);
  host_.Frame();
  EXPECT_EQ(Copy(), "first");
  host_.PressKey(KeyCode::kA, kModCtrl);
  host_.TypeText("x");
  host_.PressKey(KeyCode::kBackspace);
  host_.PressKey(KeyCode::kV, kModCtrl);
  host_.Frame();
  EXPECT_EQ(Copy(), first_ + second_) << "typing, deleting and pasting change nothing";
  host_.PressKey(KeyCode::kEnd, kModShift);
  host_.Frame();
  EXPECT_EQ(Copy(), first_ + second_) << "Shift+End from the start keeps it all";
}

TEST_F(SelectableTextTest, FocusLeavingOrNewTextClearsTheSelection) {
  Rect r = TextBox();
  host_.Click({r.x + 0.5f, r.y + 3});
  host_.PressKey(KeyCode::kA, kModCtrl);
  host_.Frame();
  ASSERT_EQ(SelectedRuns().size(), 2u);
  host_.Click(host_.Center("other"));
  host_.Frame();
  EXPECT_TRUE(SelectedRuns().empty());
  EXPECT_EQ(Copy(), "(none)") << "Ctrl+C elsewhere leaves the clipboard alone";

  host_.Click({r.x + 0.5f, r.y + 3});
  host_.PressKey(KeyCode::kA, kModCtrl);
  host_.Frame();
  second_ = "another";
  host_.Frame();
  EXPECT_TRUE(SelectedRuns().empty()) << "a new text starts unselected";
  host_.PressKey(KeyCode::kA, kModCtrl);
  host_.Frame();
  EXPECT_EQ(Copy(), first_ + "another");
}

// Spans cut anew over the same text (a search marking other words in it) leave the selection as
// it was.
TEST_F(SelectableTextTest, SpansCutAnewOverTheSameTextKeepTheSelection) {
  Rect r = TextBox();
  host_.Click({r.x + 0.5f, r.y + 3});
  host_.PressKey(KeyCode::kRight, kModShift | kModCtrl);
  host_.Frame();
  ASSERT_EQ(SelectedRuns(), std::vector<std::string>{"first"});
  first_ = "fir";
  second_ = "st line\nsecond \u4e2d\u6587 line";
  host_.Frame();
  EXPECT_EQ(SelectedRuns(), (std::vector<std::string>{"fir", "st"}));
  EXPECT_EQ(Copy(), "first");
}

TEST_F(SelectableTextTest, InvalidUtf8IsSelectedAsRepaired) {
  first_ = "ab\xff";
  second_ = "cd";
  host_.Frame();
  Rect r = TextBox();
  host_.Click({r.x + 0.5f, r.y + 3});
  host_.PressKey(KeyCode::kA, kModCtrl);
  host_.Frame();
  EXPECT_EQ(Copy(), "ab\uFFFDcd");
  EXPECT_EQ(SelectedRuns(), std::vector<std::string>{"ab\uFFFDcd"});
}

}  // namespace
}  // namespace zuvi::gui
