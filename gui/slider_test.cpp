#include "gui/slider.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

TEST(GuiSliderTest, SnapLandsOnTheGridAndRoundsToTheStepsDecimals) {
  struct Case {
    double value, min, max, step, want;
  };
  const Case cases[] = {
      {0.34999, 0, 1, 0.05, 0.35}, {0.3 + 0.05, 0, 1, 0.05, 0.35}, {-3, 0, 1, 0.05, 0},
      {7, 0, 1, 0.05, 1},          {9.6, 0, 10, 0, 10},              {9.4, 1, 10, 3, 10},
      {8.9, 1, 9.5, 3, 7},         {0.126, 0.1, 1, 0.01, 0.13},      {5, 5, 5, 1, 5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(SliderSnap(c.value, {c.min, c.max, c.step}), c.want)
        << c.value << " in [" << c.min << ", " << c.max << "] step " << c.step;
  }
  Rect b{10, 0, 100, 20};
  EXPECT_DOUBLE_EQ(SliderValueAt(60, b, {0, 1, 0.05}), 0.5);
  EXPECT_DOUBLE_EQ(SliderValueAt(60 + 17.4f, b, {0, 1, 0.05}), 0.65);
  EXPECT_DOUBLE_EQ(SliderValueAt(-40, b, {0, 1, 0.05}), 0);
  EXPECT_DOUBLE_EQ(SliderValueAt(30, b, {0, 1, 0.05, false, true}), 0.8);
}

class GuiSliderHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) {
      El s = Slider(ui, value_, options_, "slider");
      s.Size(100, 20);
      if (s.Changed()) ++changes_;
    });
    host_.Frame();
  }
  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{200, 100}, 1}};
  double value_ = 0.5;
  SliderOptions options_{0, 1, 0.05};
  int changes_ = 0;
};

TEST_F(GuiSliderHostTest, PointerDragAndKeysMoveTheValue) {
  host_.PointerDown({25, 10});
  host_.Frame();
  EXPECT_DOUBLE_EQ(value_, 0.25);
  host_.MovePointer({300, 10});  // dragged out of the box: held at the end
  host_.Frame();
  EXPECT_DOUBLE_EQ(value_, 1);
  host_.PointerUp({300, 10});
  host_.Frame();
  EXPECT_EQ(changes_, 2);

  struct Step {
    KeyCode key;
    double want;
  };
  const Step steps[] = {{KeyCode::kLeft, 0.95}, {KeyCode::kDown, 0.9},  {KeyCode::kPageDown, 0.8},
                        {KeyCode::kUp, 0.85},   {KeyCode::kHome, 0},    {KeyCode::kLeft, 0},
                        {KeyCode::kPageUp, 0.1}, {KeyCode::kRight, 0.15}, {KeyCode::kEnd, 1}};
  for (const Step& s : steps) {
    host_.PressKey(s.key);
    host_.Frame();
    EXPECT_DOUBLE_EQ(value_, s.want) << int(s.key);
  }
}

TEST_F(GuiSliderHostTest, AClickWithinOneFrameSetsTheValue) {
  host_.Click({75, 10});
  host_.Frame();
  EXPECT_DOUBLE_EQ(value_, 0.75);
}

TEST_F(GuiSliderHostTest, ADisabledSliderIgnoresPointerAndKeys) {
  options_.disabled = true;
  host_.Frame();
  host_.Click({10, 10});
  host_.PressKey(KeyCode::kHome);
  host_.Frame();
  EXPECT_DOUBLE_EQ(value_, 0.5);
  EXPECT_EQ(changes_, 0);
}

}  // namespace
}  // namespace zuvi::gui
