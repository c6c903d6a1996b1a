#include <gtest/gtest.h>

#include <optional>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/scroll.h"

namespace zuvi::gui {
namespace {

// A 200 px high scroll container over 50 rows of 40 px (2000 px of content), with a button before
// it to hold focus elsewhere.
class ScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) {
      ui.Button("outside").Size(50, 20);
      El s = ui.Scroll("list").Height(200).Focusable();
      s.Children([&] {
        for (int i = 0; i < 50; ++i) {
          El row = ui.Button(Key::Index(i)).Height(40);
          if (i == 0) first_row_ = row.Id();
          if (i == 30) row30_ = row.Id();
        }
      });
      offset_ = s.ScrollOffset().y;
      if (shown_) s.ScrollbarShown(*shown_);
      if (request_) {
        ui.ScrollIntoView(*request_);
        request_.reset();
      }
    });
    host_.Frame();
    host_.Frame();
  }

  float Frame() {
    host_.Frame();
    return offset_;
  }
  // The thumb's opacity, or none when it is not drawn.
  std::optional<float> Thumb() const {
    const Tree& t = host_.LastTree();
    uint32_t layer = t.FindKey("gui.scroll_thumbs");
    if (layer == kNoNode || t.at(layer).first_child == kNoNode) return std::nullopt;
    return t.at(t.at(layer).first_child).opacity;
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{300, 300}, 1}};
  float offset_ = 0;
  ElementId first_row_, row30_;
  std::optional<ElementId> request_;
  std::optional<bool> shown_;  // the view decides the thumb
};

TEST_F(ScrollTest, KeysScrollTheFocusedContainerWithinItsExtent) {
  host_.ui().RequestFocus(host_.LastTree().at(host_.LastTree().FindKey("list")).id);
  host_.Frame();
  struct Step {
    KeyCode key;
    uint8_t mods;
    float want;
  };
  const Step steps[] = {
      {KeyCode::kDown, kModNone, 40},       {KeyCode::kPageDown, kModNone, 200},
      {KeyCode::kSpace, kModShift, 40},     {KeyCode::kEnd, kModNone, 1800},
      {KeyCode::kPageDown, kModNone, 1800}, {KeyCode::kHome, kModNone, 0},
      {KeyCode::kUp, kModNone, 0},
  };
  for (const Step& s : steps) {
    host_.PressKey(s.key, s.mods);
    EXPECT_FLOAT_EQ(Frame(), s.want) << int(s.key);
  }
}

TEST_F(ScrollTest, PagingWhileFocusIsInsideButNotLineKeys) {
  host_.ui().RequestFocus(first_row_);
  host_.Frame();
  host_.PressKey(KeyCode::kDown);
  EXPECT_FLOAT_EQ(Frame(), 0);
  host_.PressKey(KeyCode::kPageDown);
  EXPECT_FLOAT_EQ(Frame(), 160);
}

TEST_F(ScrollTest, KeysScrollTheContainerUnderThePointerWhenNothingHasFocus) {
  ASSERT_FALSE(host_.ui().FocusedId());
  host_.MovePointer(host_.Center("list"));
  host_.PressKey(KeyCode::kPageDown);
  EXPECT_FLOAT_EQ(Frame(), 160);
  host_.PressKey(KeyCode::kDown);
  EXPECT_FLOAT_EQ(Frame(), 200);
  // Not over it: the keys go nowhere.
  host_.MovePointer(host_.Center("outside"));
  host_.PressKey(KeyCode::kDown);
  EXPECT_FLOAT_EQ(Frame(), 200);
  // Something else has focus: the keys are its own.
  host_.ui().RequestFocus(host_.LastTree().at(host_.LastTree().FindKey("outside")).id);
  host_.Frame();
  host_.MovePointer(host_.Center("list"));
  host_.PressKey(KeyCode::kPageDown);
  EXPECT_FLOAT_EQ(Frame(), 200);
}

TEST_F(ScrollTest, ScrollIntoViewBringsTheElementInside) {
  request_ = row30_;
  Frame();
  Frame();
  Rect list = *host_.Bounds("list");
  Rect row = *host_.ui().BoundsOf(row30_);
  EXPECT_FLOAT_EQ(offset_, 30 * 40 + 40 - 200);
  EXPECT_GE(row.y, list.y);
  EXPECT_LE(row.Bottom(), list.Bottom());
  // Already visible: nothing moves.
  request_ = row30_;
  Frame();
  EXPECT_FLOAT_EQ(Frame(), 30 * 40 + 40 - 200);
  // Above the view: it moves to the top.
  request_ = first_row_;
  Frame();
  EXPECT_FLOAT_EQ(Frame(), 0);
}

TEST_F(ScrollTest, ThumbShowsWhileScrollingThenFades) {
  EXPECT_FALSE(Thumb());
  host_.Wheel(host_.Center("list"), Point{0, 100});
  EXPECT_FLOAT_EQ(Frame(), 100);
  EXPECT_EQ(Thumb(), 1.0f);
  clock_.Advance(ScrollMetrics::kThumbShowMs + ScrollMetrics::kThumbFadeMs / 2);
  ASSERT_TRUE(host_.FrameIfDue());
  ASSERT_TRUE(Thumb());
  EXPECT_NEAR(*Thumb(), 0.5f, 0.01f);
  clock_.Advance(ScrollMetrics::kThumbFadeMs);
  host_.Frame();
  EXPECT_FALSE(Thumb());
  // Under reduced motion the thumb goes at once when its time is up.
  host_.ui().SetReducedMotion(true);
  host_.Wheel(host_.Center("list"), Point{0, 100});
  Frame();
  EXPECT_EQ(Thumb(), 1.0f);
  clock_.Advance(ScrollMetrics::kThumbShowMs);
  host_.Frame();
  EXPECT_FALSE(Thumb());
}

TEST_F(ScrollTest, TheViewCanDecideTheThumb) {
  // Shown without any movement, and kept while the framework's own fade would have ended.
  shown_ = true;
  Frame();
  EXPECT_EQ(Thumb(), 1.0f);
  clock_.Advance(ScrollMetrics::kThumbShowMs + ScrollMetrics::kThumbFadeMs);
  host_.Frame();
  EXPECT_EQ(Thumb(), 1.0f);
  // Hidden while moving, and the fade asks for no frames of its own.
  shown_ = false;
  host_.Wheel(host_.Center("list"), Point{0, 100});
  EXPECT_FLOAT_EQ(Frame(), 100);
  EXPECT_FALSE(Thumb());
  clock_.Advance(ScrollMetrics::kThumbShowMs + ScrollMetrics::kThumbFadeMs / 2);
  EXPECT_FALSE(host_.FrameIfDue());
  // Left to the framework again, the thumb is back in its fade.
  shown_.reset();
  host_.Frame();
  ASSERT_TRUE(Thumb());
  EXPECT_NEAR(*Thumb(), 0.5f, 0.01f);
}

}  // namespace
}  // namespace zuvi::gui
