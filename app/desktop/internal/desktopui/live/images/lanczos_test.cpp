#include "app/desktop/internal/desktopui/live/images/lanczos.h"

#include <gtest/gtest.h>

#include "internal/imagepreview/encoders_test_util.h"

namespace zuvi::desktopui::images {
namespace {

using imagepreview::Image;
using imagepreview::testing::At;
using imagepreview::testing::Near;
using imagepreview::testing::Quadrants;
using imagepreview::testing::RGBA;
using imagepreview::testing::Solid;

TEST(LanczosTest, FitsIntoTheSquareKeepingTheAspectAndNeverEnlarging) {
  struct Case {
    int w, h, edge, want_w, want_h;
  } cases[] = {
      {400, 200, 256, 256, 128}, {200, 400, 128, 64, 128}, {100, 50, 256, 100, 50},
      {1000, 1, 16, 16, 1},      {3, 3000, 32, 1, 32},
  };
  for (const Case& c : cases) {
    const Image out = FitLanczos3(Solid(c.w, c.h, {10, 20, 30, 255}), c.edge);
    EXPECT_EQ(out.width, c.want_w) << c.w << "x" << c.h << "@" << c.edge;
    EXPECT_EQ(out.height, c.want_h) << c.w << "x" << c.h << "@" << c.edge;
    EXPECT_EQ(At(out, out.width - 1, out.height - 1), (RGBA{10, 20, 30, 255}));
  }
}

TEST(LanczosTest, KeepsRegionsApartAndTheirColoursExact) {
  const Image out = ResizeLanczos3(Quadrants(256, 256), {32, 32});
  EXPECT_EQ(At(out, 2, 2), (RGBA{255, 0, 0, 255}));
  EXPECT_EQ(At(out, 29, 2), (RGBA{0, 255, 0, 255}));
  EXPECT_EQ(At(out, 2, 29), (RGBA{0, 0, 255, 255}));
  EXPECT_EQ(At(out, 29, 29), (RGBA{255, 255, 255, 255}));
}

TEST(LanczosTest, AveragesFineDetailLikeAWindowedSinc) {
  // One-pixel stripes reduce to their mean; a bilinear pick of two neighbours would not.
  Image stripes = Solid(64, 64, {0, 0, 0, 255});
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; x += 2) std::memset(stripes.Pixel(x, y), 255, 3);
  }
  const Image out = ResizeLanczos3(stripes, {7, 7});
  for (int x = 1; x < 6; ++x) EXPECT_TRUE(Near(At(out, x, 3), {128, 128, 128, 255}, 6)) << x;
}

TEST(LanczosTest, TransparentPixelsLendNoColour) {
  Image img = Solid(64, 64, {0, 255, 0, 0});  // transparent green
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 32; ++x) std::memcpy(img.Pixel(x, y), RGBA{255, 0, 0, 255}.data(), 4);
  }
  const Image out = ResizeLanczos3(img, {16, 16});
  for (int x = 0; x < 16; ++x) {
    const RGBA c = At(out, x, 8);
    if (c[3] == 0) continue;
    EXPECT_EQ(c[1], 0) << "green bled into x=" << x;
    EXPECT_EQ(c[0], 255) << x;
  }
  EXPECT_EQ(At(out, 15, 8)[3], 0);
}

}  // namespace
}  // namespace zuvi::desktopui::images
