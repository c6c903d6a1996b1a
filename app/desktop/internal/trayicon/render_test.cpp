// The tray image styles and the platform drawing settingss.
#include "app/desktop/internal/trayicon/render.h"

#include <gtest/gtest.h>

namespace zuvi::trayicon {
namespace {

gui::RgbaPicture Decode(const TrayImage& img) {
  auto p = gui::DecodePngRgba(img.png);
  EXPECT_TRUE(p) << p.error().message();
  return p ? *p : gui::RgbaPicture{};
}

const uint8_t* Px(const gui::RgbaPicture& p, int x, int y) {
  return &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
}

TEST(TrayRenderTest, GlyphIsATemplateInTheGlyphColourAndPicturesAreNot) {
  auto glyph = Render("glyph");
  ASSERT_TRUE(glyph) << glyph.error().message();
  EXPECT_TRUE(glyph->template_image);
  gui::RgbaPicture g = Decode(*glyph);
  ASSERT_EQ(g.width, 32);
  ASSERT_EQ(g.height, 32);
  // Every fully covered pixel has exactly the glyph colour; the corners stay transparent.
  const gui::TrayRgba c = PlatformDrawingFor("linux").canvas.color;
  int opaque = 0;
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const uint8_t* p = Px(g, x, y);
      if (p[3] != 255) continue;
      ++opaque;
      EXPECT_EQ(p[0], c.r);
      EXPECT_EQ(p[1], c.g);
      EXPECT_EQ(p[2], c.b);
    }
  }
  EXPECT_GT(opaque, 20);
  EXPECT_EQ(Px(g, 0, 0)[3], 0);
  EXPECT_EQ(Px(g, 31, 31)[3], 0);

  for (const std::string& style : gui::TrayPictureStyles()) {
    auto img = Render(style);
    ASSERT_TRUE(img) << style << ": " << img.error().message();
    EXPECT_FALSE(img->template_image) << style;
    gui::RgbaPicture p = Decode(*img);
    EXPECT_EQ(p.width, 32) << style;
    int visible = 0;
    for (size_t i = 3; i < p.rgba.size(); i += 4) visible += p.rgba[i] > 0;
    EXPECT_GT(visible, 200) << style;
  }
  EXPECT_EQ(gui::TrayPictureStyles().size(), 10u);
}

TEST(TrayRenderTest, UnknownStylesFail) {
  for (const char* style : {"Cat", "", "glyph ", "dog"}) {
    auto img = Render(style);
    ASSERT_FALSE(img) << style;
    EXPECT_TRUE(img.error().Is(kErrInvalidStyle)) << style;
    EXPECT_EQ(img.error().message(), "invalid tray icon style");
  }
}

TEST(TrayRenderTest, WindowsUsesTheSmallIconWidth) {
  struct Case {
    int width;
    int want;
  };
  for (Case c : {Case{20, 20}, Case{0, 16}, Case{32, 32}}) {
    PlatformDrawing drawing = PlatformDrawingFor("windows", c.width);
    EXPECT_TRUE(drawing.template_image);
    EXPECT_EQ(drawing.canvas.color.r, 27);
    EXPECT_EQ(drawing.canvas.color.a, 255);
    for (const char* style : {"glyph", "cat"}) {
      auto img = RenderWith(drawing, style);
      ASSERT_TRUE(img) << img.error().message();
      gui::RgbaPicture p = Decode(*img);
      EXPECT_EQ(p.width, c.want);
      EXPECT_EQ(p.height, c.want);
    }
  }
}

TEST(TrayRenderTest, APictureSmallerThanItsCanvasIsCentredOnTransparency) {
  PlatformDrawing drawing;
  drawing.canvas = {40, 40, 20, {0, 0, 0, 255}};
  auto img = RenderWith(drawing, "tin-robot");
  ASSERT_TRUE(img);
  gui::RgbaPicture p = Decode(*img);
  ASSERT_EQ(p.width, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 10 && y < 30;
      if (!inside) {
        ASSERT_EQ(Px(p, x, y)[3], 0) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace zuvi::trayicon
