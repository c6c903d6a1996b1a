#include "app/desktop/internal/desktopkit/loading.h"

#include <gtest/gtest.h>

#include "app/desktop/vadorir/color_theme.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

class LoadingTest : public ::testing::Test {
 protected:
  void Show() {
    host_.SetView([&](gui::Ui& ui) {
      ui.Row("toolbar").Size(300, 40).Children([&] { TopHairlineProgress(kit_, ui, busy_); });
      ShimmerBox(kit_, ui, 6).Size(120, 80);
    });
  }
  const gui::Node* Find(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  void Step(int64_t ms) {
    clock_.Advance(ms);
    host_.Frame();
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{400, 200}, 1}};
  Kit kit_ = For(false);
  bool busy_ = false;
};

TEST_F(LoadingTest, HairlineFadesInStepWithTheFrameClock) {
  Show();
  Step(0);
  Step(16);
  EXPECT_EQ(Find("segment"), nullptr);  // not busy on its first frame: nothing drawn
  const gui::Node* strip = Find("desktopkit.hairline");
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->geo.h, 2);
  EXPECT_EQ(strip->geo.w, 300);
  EXPECT_EQ(strip->geo.y, 38);
  busy_ = true;
  Step(16);
  Step(80);  // half-way through the fade in
  ASSERT_NE(Find("segment"), nullptr);
  float mid_w = Find("segment")->geo.w;
  EXPECT_FLOAT_EQ(mid_w, 0.42f * 300);
  Step(200);
  ASSERT_NE(Find("segment"), nullptr);
  busy_ = false;
  Step(16);
  ASSERT_NE(Find("segment"), nullptr);  // fading out
  Step(200);
  Step(16);
  EXPECT_EQ(Find("segment"), nullptr);
}

TEST_F(LoadingTest, ReducedMotionDrawsStillIndicators) {
  host_.ui().SetReducedMotion(true);
  busy_ = true;
  Show();
  Step(0);
  Step(16);
  const gui::Node* strip = Find("desktopkit.hairline");
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(Find("segment"), nullptr);
  EXPECT_EQ(strip->background, vadorir::AlphaScaled(kit_.Color("accent-500"), 0.55f));
  const gui::Node* thumb = Find("desktopkit.shimmer");
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->background, kit_.Color("background-tertiary-default"));
  EXPECT_EQ(Find("sheen"), nullptr);
  EXPECT_FALSE(host_.scheduler().FrameAsked());  // still indicators ask for no frames
}

TEST_F(LoadingTest, ShimmerSweepsOncePerPeriod) {
  kit_ = For(true);
  Show();
  Step(0);
  Step(0);
  const gui::Node* sheen = Find("sheen");
  ASSERT_NE(sheen, nullptr);
  EXPECT_EQ(Find("desktopkit.shimmer")->background, gui::Color::Rgba(0xFFFFFF0E));
  float x0 = sheen->geo.x;
  Step(675);  // half a sweep later the band has moved right
  float x1 = Find("sheen")->geo.x;
  EXPECT_GT(x1, x0);
  Step(1350);
  EXPECT_FLOAT_EQ(Find("sheen")->geo.x, x1);  // a whole period later: the same place
}

}  // namespace
}  // namespace zuvi::desktopkit
