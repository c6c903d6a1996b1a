#include "app/desktop/internal/desktopui/windows/quick/image_preview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_view.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::PanelFixture;

TEST(ImagePanTest, LimitsKeepALargePictureCoveringTheView) {
  struct Case {
    double x, y, iw, ih, want_x, want_y;
  };
  const std::vector<Case> cases = {
      {5000, -5000, 4000, 3000, 1800, -1350},  // 4000 × 3000 in 400 × 300
      {-100, 40, 4000, 3000, -100, 40},
      {50, 50, 200, 100, 0, 0},   // smaller than the view: it stays centred
      {50, 50, 600, 100, 50, 0},  // larger in one direction only
  };
  for (const Case& c : cases) {
    auto [x, y] = ClampImagePan(c.x, c.y, c.iw, c.ih, 400, 300);
    EXPECT_EQ(x, c.want_x) << c.iw << "×" << c.ih;
    EXPECT_EQ(y, c.want_y) << c.iw << "×" << c.ih;
  }
}

class ImagePreviewTest : public PanelFixture {
 protected:
  void SetUp() override {
    Start();
    satellite.SetView([this](gui::Ui& ui) { SatelliteView(ui, kit, s()); });
  }
  // An image entry previewed, its picture in the main view when size is given.
  void Preview(const std::string& id, int w = 0, int h = 0, int edge = 0) {
    Entry m;
    m.id = id;
    if (w > 0) {
      auto picture = std::make_shared<HistoryImage>();
      picture->width = w;
      picture->height = h;
      picture->edge = edge;
      picture->rgba.assign(static_cast<size_t>(w) * h * 4, 0x80);
      m.picture = picture;
    }
    v().live->history_rows.entries = {m};
    PanelEntry e{.id = id, .title = "pic " + id, .kind = "图片"};
    s().entries = {e};
    s().rows = {e};
    s().preview_id = id;
  }
  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost satellite{clock, gui::HeadlessOptions{{400, 300}, 1}};
};

TEST_F(ImagePreviewTest, SkeletonUntilThePictureThenFittedWithASizeButton) {
  Preview("a");
  satellite.Frame();
  EXPECT_TRUE(satellite.Bounds("img-preview-skel").has_value());
  EXPECT_FALSE(satellite.Bounds("img-preview-image").has_value());

  Preview("a", 800, 600);
  satellite.Frame();
  std::optional<gui::Rect> img = satellite.Bounds("img-preview-image");
  ASSERT_TRUE(img.has_value());
  EXPECT_LE(img->w, 400);
  EXPECT_TRUE(satellite.Bounds("zoom").has_value());

  // A double click shows it pixel for pixel; a drag pans it within its limits.
  satellite.Click({200, 150});
  satellite.Click({200, 150});
  satellite.Frame();
  ASSERT_TRUE(s().actual_size);
  satellite.Frame();
  satellite.PointerDown({200, 150});
  satellite.Frame();
  satellite.MovePointer({-300, 1000});
  satellite.Frame();
  satellite.PointerUp({-300, 1000});
  satellite.Frame();
  EXPECT_FALSE(s().image_dragging);
  EXPECT_EQ(s().image_pan_x, -200);  // (800 − 400) / 2
  EXPECT_EQ(s().image_pan_y, 150);   // (600 − 300) / 2

  // Another entry starts fitted and centred.
  Preview("b", 800, 600);
  satellite.Frame();
  EXPECT_FALSE(s().actual_size);
  EXPECT_EQ(s().image_pan_x, 0);
}

TEST_F(ImagePreviewTest, AReducedPictureIsAlwaysFitted) {
  Preview("a", 256, 192, /*edge=*/256);
  satellite.Frame();
  EXPECT_FALSE(satellite.Bounds("zoom").has_value());
  EXPECT_TRUE(ToggleImageActualSize(s()));
  EXPECT_FALSE(s().actual_size);
  s().actual_size = true;  // whatever set it
  satellite.Frame();
  EXPECT_FALSE(s().actual_size);
}

// Writes the image preview's pictures (fitted, then pixel for pixel) when ZUVI_SCREENSHOT_DIR
// names a directory.
TEST_F(ImagePreviewTest, Screenshots) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (dir == nullptr) GTEST_SKIP() << "ZUVI_SCREENSHOT_DIR not set";
  for (bool dark : {false, true}) {
    kit = desktopkit::For(dark);
    const std::string suffix = dark ? "-dark.png" : ".png";
    Preview("a", 800, 600);
    // A diagonal gradient with a frame, so that fitting and the actual size can be told apart.
    auto picture = std::make_shared<HistoryImage>(*v().live->history_rows.entries[0].picture);
    for (int y = 0; y < 600; ++y) {
      for (int x = 0; x < 800; ++x) {
        uint8_t* px = &picture->rgba[(static_cast<size_t>(y) * 800 + x) * 4];
        const bool frame = x < 12 || y < 12 || x >= 788 || y >= 588;
        px[0] = frame ? 0xE0 : static_cast<uint8_t>(x * 255 / 800);
        px[1] = frame ? 0x40 : static_cast<uint8_t>(y * 255 / 600);
        px[2] = frame ? 0x40 : 0xC0;
        px[3] = 0xFF;
      }
    }
    v().live->history_rows.entries[0].picture = picture;
    satellite.Frame();
    ASSERT_TRUE(satellite.SavePng(std::string(dir) + "/satellite-image" + suffix).has_value());
    ASSERT_TRUE(ToggleImageActualSize(s()));
    satellite.Frame();
    ASSERT_TRUE(
        satellite.SavePng(std::string(dir) + "/satellite-image-actual" + suffix).has_value());
    s().actual_size = false;
  }
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
