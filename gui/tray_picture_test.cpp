// Tray pictures: PNG round trips, the scaler, the built-in artwork.
#include "gui/tray_picture.h"

#include <gtest/gtest.h>

namespace zuvi::gui {
namespace {

RgbaPicture Solid(int side, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  RgbaPicture p{side, side, {}};
  for (int i = 0; i < side * side; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, a});
  return p;
}

TEST(TrayPictureTest, PngRoundTripKeepsStraightAlpha) {
  RgbaPicture p{2, 1, {200, 100, 50, 255, 0, 0, 255, 0}};
  auto png = EncodePngRgba(p);
  ASSERT_TRUE(png);
  auto back = DecodePngRgba(*png);
  ASSERT_TRUE(back);
  // A fully transparent pixel comes back as transparent black.
  EXPECT_EQ(back->rgba, (std::vector<uint8_t>{200, 100, 50, 255, 0, 0, 0, 0}));

  EXPECT_FALSE(DecodePngRgba(std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(EncodePngRgba(RgbaPicture{2, 2, {1, 2, 3}}));
}

TEST(TrayPictureTest, ScalingAUniformPictureKeepsItsColour) {
  // Catmull-Rom overshoots at edges inside a picture, never on a flat one: up and down the same.
  auto png = EncodePngRgba(Solid(64, 120, 60, 30, 200));
  ASSERT_TRUE(png);
  for (int side : {16, 20, 64, 96}) {
    auto out = RenderTrayPicture({side, side, side, {}}, *png);
    ASSERT_TRUE(out);
    auto p = DecodePngRgba(*out);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->width, side);
    for (size_t i = 0; i < p->rgba.size(); i += 4) {
      ASSERT_NEAR(p->rgba[i], 120, 1) << side;
      ASSERT_NEAR(p->rgba[i + 1], 60, 1) << side;
      ASSERT_NEAR(p->rgba[i + 2], 30, 1) << side;
      ASSERT_EQ(p->rgba[i + 3], 200) << side;
    }
  }
  EXPECT_FALSE(RenderTrayPicture({16, 16, 16, {}}, std::vector<uint8_t>{0}));
}

TEST(TrayPictureTest, BuiltInArtworkIs64By64AndUnknownNamesHaveNone) {
  for (const std::string& style : TrayPictureStyles()) {
    auto art = TrayPictureArtwork(style);
    ASSERT_FALSE(art.empty()) << style;
    auto p = DecodePngRgba(art);
    ASSERT_TRUE(p) << style;
    EXPECT_EQ(p->width, 64);
    EXPECT_EQ(p->height, 64);
  }
  EXPECT_TRUE(TrayPictureArtwork("glyph").empty());
  EXPECT_TRUE(TrayPictureArtwork("").empty());
}

}  // namespace
}  // namespace zuvi::gui
