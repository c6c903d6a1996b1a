#include "gui/motion.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

TEST(CubicBezierTest, EndsAndKnownPoints) {
  for (const CubicBezier& c : {kEase, kEaseOut, kEaseInOut, kLinear}) {
    EXPECT_EQ(c.Eval(0), 0);
    EXPECT_EQ(c.Eval(1), 1);
    EXPECT_EQ(c.Eval(-1), 0);
    EXPECT_EQ(c.Eval(2), 1);
  }
  EXPECT_NEAR(kLinear.Eval(0.3f), 0.3f, 1e-4);
  EXPECT_NEAR(kEaseInOut.Eval(0.5f), 0.5f, 1e-4);  // symmetric
  EXPECT_GT(kEaseOut.Eval(0.5f), 0.5f);            // ahead early
}

// One animated box whose target the test sets; the value is read back each frame.
class MotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) {
      El b = ui.Box("b").Size(10, 10);
      value_ = ui.Animate(b, "x", target_, motion_);
    });
    host_.Frame();
  }
  // Advances the clock by step_ms per frame while a frame is asked for; returns frames run.
  int RunToRest(int64_t step_ms, int limit = 10000) {
    int frames = 0;
    while (frames < limit && host_.scheduler().FrameAsked()) {
      clock_.Advance(step_ms);
      host_.Frame();
      ++frames;
    }
    return frames;
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{100, 100}, 1}};
  float target_ = 0;
  float value_ = -1;
  Motion motion_ = Motion::SpringTo({});
};

TEST_F(MotionTest, SpringSettlesExactlyOnItsTargetAndStopsAskingForFrames) {
  EXPECT_EQ(value_, 0);  // a new track starts at its target
  target_ = 100;
  host_.Frame();
  int frames = RunToRest(16);
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 200);
  EXPECT_EQ(value_, 100.0f);
  EXPECT_FALSE(host_.scheduler().FrameAsked());
}

TEST_F(MotionTest, SpringPathDoesNotDependOnTheFrameRate) {
  target_ = 50;
  host_.Frame();
  clock_.Advance(96);
  host_.Frame();
  float coarse = value_;
  // The same time in six frames.
  target_ = 0;
  motion_ = Motion::Tween(0);
  host_.Frame();  // back at 0 instantly
  motion_ = Motion::SpringTo({});
  target_ = 50;
  host_.Frame();
  for (int i = 0; i < 6; ++i) {
    clock_.Advance(16);
    host_.Frame();
  }
  EXPECT_NEAR(value_, coarse, 1e-3);
}

TEST_F(MotionTest, TweenFollowsItsCurveAndRetargetsFromWhereItIs) {
  motion_ = Motion::Tween(200, kLinear);
  target_ = 100;
  host_.Frame();
  clock_.Advance(50);
  host_.Frame();
  EXPECT_NEAR(value_, 25, 1e-3);
  target_ = 0;  // back from 25 over a fresh 200 ms
  host_.Frame();
  clock_.Advance(100);
  host_.Frame();
  EXPECT_NEAR(value_, 12.5, 1e-3);
  clock_.Advance(100);
  host_.Frame();
  EXPECT_EQ(value_, 0);
  EXPECT_FALSE(host_.scheduler().FrameAsked());
}

TEST_F(MotionTest, ReducedMotionIsInstantExceptForNonMotionChanges) {
  host_.ui().SetReducedMotion(true);
  target_ = 100;
  host_.Frame();
  EXPECT_EQ(value_, 100);
  EXPECT_FALSE(host_.scheduler().FrameAsked());
  motion_ = Motion::Tween(200, kLinear).NonMotion();
  target_ = 0;
  host_.Frame();
  clock_.Advance(100);
  host_.Frame();
  EXPECT_NEAR(value_, 50, 1e-3);
}

}  // namespace
}  // namespace zuvi::gui
