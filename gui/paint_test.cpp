#include "gui/renderer.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/image.h"
#include "gui/painter.h"

namespace zuvi::gui {
namespace {

constexpr Color kWhite = Color::Rgb(0xffffff);
constexpr Color kRed = Color::Rgb(0xff0000);
constexpr Color kBlue = Color::Rgb(0x0000ff);

bool Near(Color a, Color b, int tolerance = 3) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

std::string Str(Color c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
  return buf;
}

class GuiPaintTest : public ::testing::Test {
 protected:
  // Paints a view at the given scale and returns the host for pixel checks.
  HeadlessHost& Paint(std::function<void(Ui&)> view, float scale = 1) {
    host_ = std::make_unique<HeadlessHost>(clock_, HeadlessOptions{{200, 200}, scale, kWhite});
    host_->SetView(std::move(view));
    host_->Frame();
    return *host_;
  }
  void ExpectPixel(int x, int y, Color want, int tolerance = 3) {
    Color got = host_->PixelAt(x, y);
    EXPECT_TRUE(Near(got, want, tolerance))
        << "at " << x << "," << y << ": " << Str(got) << " want " << Str(want);
  }

  base::ManualClock clock_;
  std::unique_ptr<HeadlessHost> host_;
};

TEST_F(GuiPaintTest, BackgroundFillsTheBoxAndPillRadiusRoundsTheCorners) {
  Paint([](Ui& ui) { ui.Box().Absolute(20, 20).Size(100, 40).Background(kRed).Radius(999); });
  ExpectPixel(70, 40, kRed);
  ExpectPixel(21, 21, kWhite);   // corner cut by the pill radius (20)
  ExpectPixel(40, 21, kRed);     // past the rounding
  ExpectPixel(125, 40, kWhite);  // outside
}

TEST_F(GuiPaintTest, BorderIsInsetInsideTheBox) {
  Paint([](Ui& ui) { ui.Box().Absolute(20, 20).Size(60, 60).Background(kWhite).Border(4, kBlue); });
  ExpectPixel(20, 50, kBlue);  // the box's first pixel column is border
  ExpectPixel(23, 50, kBlue);
  ExpectPixel(19, 50, kWhite);  // nothing outside the box
  ExpectPixel(25, 50, kWhite);  // inside the border
}

TEST_F(GuiPaintTest, ScaleDoublesDevicePixels) {
  Paint([](Ui& ui) { ui.Box().Absolute(10, 10).Size(10, 10).Background(kRed); }, 2);
  ExpectPixel(21, 21, kRed);
  ExpectPixel(39, 39, kRed);
  ExpectPixel(41, 41, kWhite);
}

TEST_F(GuiPaintTest, RotationTurnsThePaintingAboutTheOrigin) {
  // A 100 x 20 bar turned a quarter about its centre stands 20 x 100.
  Paint([](Ui& ui) { ui.Box().Absolute(50, 90).Size(100, 20).Background(kRed).Rotate(90); });
  ExpectPixel(100, 55, kRed);
  ExpectPixel(100, 145, kRed);
  ExpectPixel(60, 100, kWhite);
  ExpectPixel(140, 100, kWhite);
  // About the top-left corner, clockwise: the bar hangs down from (50, 90).
  Paint([](Ui& ui) {
    ui.Box().Absolute(50, 90).Size(100, 20).Background(kRed).TransformOrigin(0, 0).Rotate(90);
  });
  ExpectPixel(40, 140, kRed);
  ExpectPixel(100, 100, kWhite);
  // Layout and hit testing keep the upright box.
  EXPECT_EQ(host_->LastTree().at(1).geo.window.w, 100);
}

// A list scrolled to many places makes a picture of each face at every place within a pixel: the
// cache keeps them within its budget of bytes instead of to its count.
TEST_F(GuiPaintTest, FacesAtManyPlacesWithinAPixelStayWithinTheByteBudget) {
  constexpr int kPlaces = 64;
  Paint([](Ui& ui) {
    for (int i = 0; i < kPlaces; ++i) {
      ui.Box(Key::Index(i))
          .Absolute(10, 10 + float(i) / kPlaces)
          .Size(300, 300)
          .Radius(8)
          .Background(Color::Rgb(0xeeeeff));
    }
  });
  const FaceCache& faces = host_->core().renderer().faces();
  constexpr size_t kFaceBytes = size_t{300} * 4 * 301;  // 300 by 300.x device pixels, ARGB
  constexpr size_t kBudget = size_t{16} << 20;
  EXPECT_GT(faces.size(), 1u);
  EXPECT_LE(faces.size() * kFaceBytes, kBudget + kFaceBytes) << faces.size() << " faces kept";
  // The last face painted is still the one on screen.
  ExpectPixel(80, 80, Color::Rgb(0xeeeeff));
}

TEST_F(GuiPaintTest, OpacityAppliesToTheWholeSubtree) {
  Paint([](Ui& ui) {
    ui.Box().Absolute(0, 0).Size(100, 100).Opacity(0.5f).Children(
        [&] { ui.Box().Size(50, 50).Background(Color::Rgb(0x000000)); });
  });
  ExpectPixel(25, 25, Color::Rgb(0x808080), 2);
}

// A translucent element is painted as one group; the group still reaches its shadow, a child
// placed outside its box and the partly covered pixels of a fractional edge, at any scale.
TEST_F(GuiPaintTest, TranslucentElementKeepsItsShadowAndOverflowingChildren) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    Paint(
        [](Ui& ui) {
          ui.Box()
              .Absolute(20.5f, 20.5f)
              .Size(40, 40)
              .Background(Color::Rgb(0x000000))
              .Opacity(0.5f)
              .Shadow(Shadow{0, 14, 4, 0, Color::Rgba(0x000000ff)})
              .Children([&] {
                ui.Box().Absolute(50, 0).Size(30.25f, 30).Background(Color::Rgb(0x000000));
              });
        },
        scale);
    auto at = [&](float x, float y) { return host_->PixelAt(int(x * scale), int(y * scale)); };
    EXPECT_TRUE(Near(at(40, 40), Color::Rgb(0x808080), 2)) << Str(at(40, 40));  // the box
    EXPECT_TRUE(Near(at(85, 35), Color::Rgb(0x808080), 2)) << Str(at(85, 35));  // its child
    EXPECT_LT(at(40, 70).r, 230) << Str(at(40, 70));  // the shadow below the box
    // The child's right edge ends a quarter into a pixel: that pixel is partly covered.
    Color edge = host_->PixelAt(int(100.75f * scale), int(35 * scale));
    EXPECT_LT(edge.r, 250) << Str(edge);
    EXPECT_GT(edge.r, 0x80) << Str(edge);
  }
}

TEST_F(GuiPaintTest, DisabledElementsAreDimmedUnlessTheKitDrawsItsOwnLook) {
  Paint([](Ui& ui) {
    ui.Box().Absolute(0, 0).Size(50, 50).Background(Color::Rgb(0x000000)).Disabled();
    ui.Box()
        .Absolute(100, 0)
        .Size(50, 50)
        .Background(Color::Rgb(0x000000))
        .Disabled()
        .AutoDim(false);
  });
  ExpectPixel(25, 25, Color::Rgb(0x808080), 2);
  ExpectPixel(125, 25, Color::Rgb(0x000000));
}

TEST_F(GuiPaintTest, GradientMixesInOklab) {
  GradientStop stops[] = {{0, kRed}, {1, kBlue}};
  Paint([&](Ui& ui) { ui.Box().Absolute(0, 0).Size(200, 10).Gradient(stops, 90); });
  ExpectPixel(0, 5, kRed, 6);
  ExpectPixel(199, 5, kBlue, 6);
  ExpectPixel(100, 5, MixOklab(kRed, kBlue, 0.5f), 4);
}

TEST_F(GuiPaintTest, DropShadowDarkensBelowAndInsetShadowInside) {
  Paint([](Ui& ui) {
    ui.Box().Absolute(40, 40).Size(60, 40).Background(kWhite).Radius(8).Shadow(
        Shadow{0, 8, 12, 0, Color::Rgba(0x00000080)});
    ui.Box().Absolute(120, 40).Size(60, 60).Background(kWhite).Shadow(
        Shadow{0, 0, 10, 2, Color::Rgba(0x000000ff), true});
  });
  Color below = host_->PixelAt(70, 86);
  EXPECT_LT(below.r, 240) << Str(below);
  ExpectPixel(70, 60, kWhite);                // the card itself
  ExpectPixel(70, 130, kWhite);               // far from the shadow
  EXPECT_LT(host_->PixelAt(121, 70).r, 150);  // dark at the inset edge
  EXPECT_GT(host_->PixelAt(150, 70).r, 230);  // light in the middle
}

TEST_F(GuiPaintTest, ShadowMasksAreReusedAcrossFrames) {
  Paint([](Ui& ui) {
    for (int i = 0; i < 5; ++i) {
      ui.Box(Key::Index(i))
          .Size(30, 20)
          .Background(kWhite)
          .Shadow(Shadow{0, 2, 6, 0, Color::Rgba(0x00000040)});
    }
  });
  // Equal shapes share one mask, made once.
  const ShadowCache& shadows = host_->core().renderer().shadows();
  EXPECT_EQ(shadows.size(), 1u);
  EXPECT_EQ(shadows.misses(), 1u);
  // A full repaint of a new surface draws every shadow again from the cached mask.
  host_->Resize({200, 200}, 1);
  host_->Frame();
  EXPECT_EQ(shadows.size(), 1u);
  EXPECT_EQ(shadows.misses(), 1u);
  // The last box's shadow is painted below it.
  EXPECT_LT(host_->PixelAt(15, 102).r, 250);
}

// Faces between whole pixels (cards at fractional heights) are painted from one picture per place
// within a pixel, and look as their rounded paths filled where they are.
TEST_F(GuiPaintTest, FacesBetweenWholePixelsShareAPictureAndPaintAsTheirPath) {
  constexpr Color kFill = Color::Rgb(0xffeecc), kEdge = Color::Rgb(0x3355aa);
  constexpr float kTop = 10.25f, kPitch = 30.5f;
  Paint([&](Ui& ui) {
    for (int i = 0; i < 6; ++i) {
      ui.Box(Key::Index(i))
          .Absolute(20.5f, kTop + float(i) * kPitch)
          .Size(120, 23.5f)
          .Radius(6)
          .Border(1, kEdge)
          .Background(kFill);
    }
  });
  EXPECT_EQ(host_->core().renderer().faces().size(), 2u) << "two places within a pixel";

  cairo_surface_t* want = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200);
  cairo_t* cr = cairo_create(want);
  SetSource(cr, kWhite);
  cairo_paint(cr);
  for (int i = 0; i < 6; ++i) {
    const Rect box{20.5f, kTop + float(i) * kPitch, 120, 23.5f};
    RoundedRectPath(cr, box, Corners::All(6));
    SetSource(cr, kFill);
    cairo_fill(cr);
    RoundedRectPath(cr, box, Corners::All(6));
    RoundedRectPath(cr, box.Outset(-1), Corners::All(5));
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    SetSource(cr, kEdge);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  cairo_destroy(cr);
  cairo_surface_flush(want);
  const unsigned char* data = cairo_image_surface_get_data(want);
  const int stride = cairo_image_surface_get_stride(want);
  int off = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const unsigned char* p = data + y * stride + x * 4;  // B G R A
      const Color expected =
          Color::Rgba(uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8 | p[3]);
      if (!Near(host_->PixelAt(x, y), expected, 3)) {
        if (++off <= 5)
          ADD_FAILURE() << "at " << x << "," << y << ": " << Str(host_->PixelAt(x, y)) << " want "
                        << Str(expected);
      }
    }
  }
  EXPECT_EQ(off, 0);
  cairo_surface_destroy(want);
}

TEST_F(GuiPaintTest, HigherZIsPaintedOnTopAndClipHidesOverflow) {
  Paint([](Ui& ui) {
    ui.Box().Absolute(0, 0).Size(100, 100).Children([&] {
      ui.Box().Absolute(0, 0).Size(50, 50).Background(kRed).ZIndex(1);
      ui.Box().Absolute(0, 0).Size(50, 50).Background(kBlue);
    });
    ui.Box().Absolute(100, 100).Size(40, 40).Clip().Children(
        [&] { ui.Box().Size(80, 80).Shrink(0).Background(kBlue); });
  });
  ExpectPixel(25, 25, kRed);
  ExpectPixel(120, 120, kBlue);
  ExpectPixel(150, 150, kWhite);
}

TEST_F(GuiPaintTest, PainterStrokesPathsInTheBox) {
  Paint([](Ui& ui) {
    ui.Box().Absolute(50, 50).Size(100, 100).Paint([](Painter& p, gui::Size s) {
      p.MoveTo(0, s.h / 2).LineTo(s.w, s.h / 2);
      p.Stroke(StrokeStyle{.width = 6, .color = kRed, .round_caps = true});
    });
  });
  ExpectPixel(100, 100, kRed);
  ExpectPixel(100, 90, kWhite);
}

TEST_F(GuiPaintTest, PainterFillsAPathWithAVerticalGradient) {
  // A triangle with its apex at the top, shaded red (y 20) to blue (y 180) and beyond held.
  Paint([](Ui& ui) {
    ui.Box().Absolute(0, 0).Size(200, 200).Paint([](Painter& p, gui::Size s) {
      p.MoveTo(s.w / 2, 0).LineTo(s.w, s.h).LineTo(0, s.h).Close();
      p.FillVerticalGradient(20, kRed, 180, kBlue);
    });
  });
  ExpectPixel(100, 10, kRed, 6);    // above y0 the top colour holds
  ExpectPixel(100, 195, kBlue, 6);  // below y1 the bottom colour holds
  ExpectPixel(100, 100, MixOklab(kRed, kBlue, 0.5f), 6);
  ExpectPixel(5, 100, kWhite);  // outside the path nothing is painted
  // Fading the alpha only: the colour stays, the coverage falls from top to bottom.
  Paint([](Ui& ui) {
    ui.Box().Absolute(0, 0).Size(200, 200).Paint([](Painter& p, gui::Size s) {
      p.AddRect({0, 0, s.w, s.h});
      p.FillVerticalGradient(0, Color::Rgba(0x0000ffff), s.h, Color::Rgba(0x0000ff00));
    });
  });
  EXPECT_LT(host_->PixelAt(100, 5).r, 20);
  EXPECT_GT(host_->PixelAt(100, 195).r, 235);
  EXPECT_LT(host_->PixelAt(100, 60).r, host_->PixelAt(100, 140).r);
}

TEST_F(GuiPaintTest, FocusRingShowsOnlyForKeyboardFocus) {
  auto view = [](Ui& ui) {
    ui.Button("b").Absolute(50, 50).Size(40, 20).FocusRing(FocusRing{kBlue, 2, 2, 0});
  };
  Paint(view);
  host_->Click(host_->Center("b"));
  host_->Frame();
  ExpectPixel(47, 60, kWhite);  // pointer focus: no ring
  host_->PressKey(KeyCode::kTab);
  host_->PressKey(KeyCode::kTab, kModShift);
  host_->Frame();
  ExpectPixel(47, 60, kBlue, 40);
}

TEST_F(GuiPaintTest, SvgIconIsTintedWithTheTextColour) {
  auto icon = Image::FromSvg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" fill="currentColor"/></svg>)",
      true);
  ASSERT_TRUE(icon.has_value()) << icon.error().message();
  Paint([&](Ui& ui) { ui.Image(*icon).Absolute(10, 10).Size(24, 24).TextColor(kBlue); });
  ExpectPixel(22, 22, kBlue);
  ExpectPixel(40, 40, kWhite);
}

TEST_F(GuiPaintTest, RasterImageCoversItsBox) {
  std::vector<uint8_t> px(4 * 4 * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 0;
    px[i + 1] = 255;
    px[i + 2] = 0;
    px[i + 3] = 255;
  }
  auto img = Image::FromRgba(4, 4, px);
  ASSERT_TRUE(img.has_value());
  Paint([&](Ui& ui) { ui.Image(*img).Absolute(0, 0).Size(40, 20).ImageFit(ImageFit::kCover); });
  ExpectPixel(2, 10, Color::Rgb(0x00ff00));
  ExpectPixel(38, 10, Color::Rgb(0x00ff00));
  EXPECT_FALSE(Image::FromRgba(4, 4, std::span<const uint8_t>(px).first(10)).has_value());
  EXPECT_FALSE(Image::FromPng(std::span<const uint8_t>(px)).has_value());
}

TEST_F(GuiPaintTest, PixelatedImageKeepsHardEdgesWhenEnlarged) {
  // A 2 x 2 checker of red and blue, enlarged to 40 x 40: by nearest neighbour every picture pixel
  // is a 20 px square of its own colour up to the seam; smoothed, the seam blends the two.
  const uint8_t px[] = {255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255};
  auto img = Image::FromRgba(2, 2, px);
  ASSERT_TRUE(img.has_value());
  for (bool pixelated : {true, false}) {
    SCOPED_TRACE(pixelated ? "pixelated" : "smooth");
    Paint([&](Ui& ui) {
      ui.Image(*img).Absolute(0, 0).Size(40, 40).ImageFit(ImageFit::kFill).Pixelated(pixelated);
    });
    if (pixelated) {
      ExpectPixel(18, 5, kRed, 0);
      ExpectPixel(21, 5, kBlue, 0);
      ExpectPixel(5, 21, kBlue, 0);
      ExpectPixel(21, 21, kRed, 0);
    } else {
      Color seam = host_->PixelAt(19, 5);
      EXPECT_FALSE(Near(seam, kRed, 0) || Near(seam, kBlue, 0)) << Str(seam);
    }
  }
}

TEST_F(GuiPaintTest, RichTextSpansPaintTheirOwnBackground) {
  RichSpan spans[] = {{"plain ", {}}, {"marked", SpanStyle{kWhite, kBlue}}, {" tail", {}}};
  Paint([&](Ui& ui) {
    ui.Row().AlignItems(Align::kStart).Children([&] {
      ui.RichText(spans, "t").FontSize(20).LineHeight(30);
    });
  });
  const Tree& t = host_->LastTree();
  Rect r = t.at(t.FindKey("t")).geo.window;
  ASSERT_EQ(r.h, 30);
  // Somewhere in the middle third of the line the marked span's background shows.
  int blue = 0;
  for (int x = int(r.x); x < int(r.Right()); ++x) blue += Near(host_->PixelAt(x, 4), kBlue, 10);
  EXPECT_GT(blue, 20);
  EXPECT_TRUE(Near(host_->PixelAt(1, 4), kWhite));
}

TEST_F(GuiPaintTest, ScreenshotIsAReadablePng) {
  Paint([](Ui& ui) { ui.Box().Size(20, 20).Background(kRed); });
  std::string path = ::testing::TempDir() + "/gui_paint_test.png";
  ASSERT_TRUE(host_->SavePng(path).has_value());
  auto back = Image::FromPngFile(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)->width(), 200);
  std::remove(path.c_str());
}

TEST(GuiColorTest, OklabMixKeepsEndsAndPremultipliesAlpha) {
  EXPECT_EQ(MixOklab(kRed, kBlue, 0), kRed);
  EXPECT_EQ(MixOklab(kRed, kBlue, 1), kBlue);
  Color mid = MixOklab(Color::Rgb(0x000000), Color::Rgb(0xffffff), 0.5f);
  // Oklab's perceptual middle grey is lighter than the sRGB average would be in linear light.
  EXPECT_NEAR(mid.r, 99, 2);
  EXPECT_EQ(mid.r, mid.g);
  // Towards transparent, the hue stays that of the visible end.
  Color fade = MixOklab(kRed, Color{0, 0, 255, 0}, 0.5f);
  EXPECT_EQ(fade.r, 255);
  EXPECT_EQ(fade.b, 0);
  EXPECT_NEAR(fade.a, 128, 1);
  EXPECT_EQ(Color::Rgba(0x11223344).WithAlpha(0.5f), (Color{0x11, 0x22, 0x33, 0x22}));
}

}  // namespace
}  // namespace zuvi::gui
