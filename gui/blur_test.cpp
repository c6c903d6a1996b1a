#include "gui/blur.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/presence.h"

namespace zuvi::gui {
namespace {

constexpr Color kWhite = Color::Rgb(0xffffff);
constexpr Color kBlack = Color::Rgb(0x000000);

class GuiBlurTest : public ::testing::Test {
 protected:
  // A black square over a white window, from x 60 to 140, at the scale, blurred by sigma.
  HeadlessHost& Paint(float sigma, float scale = 1) {
    host_ = std::make_unique<HeadlessHost>(clock_, HeadlessOptions{{200, 200}, scale, kWhite});
    host_->SetView([sigma](Ui& ui) {
      ui.Box("square").Absolute(60, 60).Size(80, 80).Background(kBlack).Blur(sigma);
    });
    host_->Frame();
    return *host_;
  }
  // The red channel at a logical point (0 black, 255 white).
  int Level(float x, float y, float scale = 1) {
    return host_->PixelAt(int(x * scale), int(y * scale)).r;
  }

  base::ManualClock clock_;
  std::unique_ptr<HeadlessHost> host_;
};

TEST_F(GuiBlurTest, WithoutBlurTheEdgeIsSharp) {
  Paint(0);
  EXPECT_EQ(Level(59, 100), 255);
  EXPECT_EQ(Level(60, 100), 0);
}

TEST_F(GuiBlurTest, BlurSoftensTheEdgeAndKeepsTheMiddle) {
  // At 1x and 2x (the second blurs at reduced resolution and scales back up).
  for (float scale : {1.0f, 2.0f}) {
    Paint(4, scale);
    SCOPED_TRACE(scale);
    int edge = Level(60, 100, scale);
    EXPECT_GT(edge, 80);  // about half way on the edge
    EXPECT_LT(edge, 180);
    EXPECT_GT(Level(55, 100, scale), 200);  // a light halo outside
    EXPECT_LT(Level(55, 100, scale), 255);
    EXPECT_LT(Level(65, 100, scale), 60);   // darker inside
    EXPECT_LE(Level(100, 100, scale), 2);   // the middle stays black
    EXPECT_EQ(Level(30, 100, scale), 255);  // beyond the reach nothing changes
    // Levels fall monotonically across the edge.
    int last = 256;
    for (float x = 50; x <= 72; x += 2) {
      int v = Level(x, 100, scale);
      EXPECT_LE(v, last) << "at " << x;
      last = v;
    }
  }
}

TEST_F(GuiBlurTest, RepaintingOnlyPartOfABlurredElementKeepsItsHalo) {
  HeadlessHost host(clock_, HeadlessOptions{{200, 200}, 1, kWhite});
  bool dot = false;
  host.SetView([&](Ui& ui) {
    ui.Box("square").Absolute(60, 60).Size(80, 80).Background(kBlack).Blur(4);
    if (dot) ui.Box("dot").Absolute(150, 10).Size(4, 4).Background(kBlack);
  });
  host.Frame();
  Color before = host.PixelAt(57, 100);
  dot = true;
  host.Frame();
  EXPECT_EQ(host.PixelAt(57, 100), before);
}

TEST_F(GuiBlurTest, PresenceEntersFromABlurredPose) {
  HeadlessHost host(clock_, HeadlessOptions{{200, 200}, 1, kWhite});
  PresenceSpec spec;
  spec.enter = PresencePose{1, 0, 0, 1, 6};
  spec.enter_motion = Motion::Tween(100);
  host.SetView([&](Ui& ui) {
    ui.Box("square").Absolute(60, 60).Size(80, 80).Background(kBlack).Presence(spec);
  });
  host.Frame();
  int first = host.PixelAt(60, 100).r;
  EXPECT_GT(first, 60);  // blurred at the start
  clock_.Advance(200);
  host.Frame();
  EXPECT_EQ(host.PixelAt(60, 100).r, 0);  // sharp at rest
}

}  // namespace
}  // namespace zuvi::gui
