#include "app/desktop/internal/desktopui/widgets/previews/color.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::previews {
namespace {

builtinpreview::RGBColor C(uint8_t r, uint8_t g, uint8_t b) { return {{r, g, b}}; }

TEST(ColorPreview, LuminanceAndTone) {
  struct Case {
    builtinpreview::RGBColor c;
    double luminance;
    bool light;
  } cases[] = {
      {C(255, 255, 255), 1.0, true},
      {C(0, 0, 0), 0.0, false},
      {C(0x77, 0x77, 0x77), 0.184, false},
      {C(0xBB, 0xBB, 0xBB), 0.497, true},
      {C(0, 255, 0), 0.7152, true},
      {C(0, 0, 255), 0.0722, false},
      // Below the bound, but white would read under 4.5:1 and the dark ink reads better: #FF8800
      // at 7.7:1 rather than 2.4:1, pure red at 4.6:1 rather than 4.0:1.
      {C(0xFF, 0x88, 0x00), 0.389, true},
      {C(0x1E, 0x90, 0xFF), 0.274, true},
      {C(255, 0, 0), 0.2126, true},
  };
  for (const Case& k : cases) {
    double l = ColorLuminance(k.c.rgb[0], k.c.rgb[1], k.c.rgb[2]);
    EXPECT_NEAR(l, k.luminance, 0.001) << k.c.Hex();
    EXPECT_EQ(LightTone(l), k.light) << k.c.Hex();
  }
  // The bound itself takes the dark ink: white reads there at 2.2:1.
  EXPECT_TRUE(LightTone(kLightToneAbove));
  // The low branch of the linearisation: 10/255 is below 0.03928.
  EXPECT_NEAR(ColorLuminance(10, 10, 10), 10 / 255.0 / 12.92, 1e-12);
}

// Whatever the colour, the swatch's text reads at 4.5:1 or, where neither ink does, in the ink that
// reads better.
TEST(ColorPreview, TheInkReadsOnEveryColour) {
  for (int r = 0; r < 256; r += 17) {
    for (int g = 0; g < 256; g += 17) {
      for (int b = 0; b < 256; b += 17) {
        const gui::Color c{uint8_t(r), uint8_t(g), uint8_t(b), 255};
        const bool light = LightTone(ColorLuminance(c.r, c.g, c.b));
        const double chosen = gui::ContrastRatio(light ? kInkOnLight : kInkOnDark, c);
        const double other = gui::ContrastRatio(light ? kInkOnDark : kInkOnLight, c);
        EXPECT_TRUE(chosen >= kInkContrast || chosen >= other)
            << r << "," << g << "," << b << ": " << chosen << " against " << other;
      }
    }
  }
}

TEST(ColorPreview, Forms) {
  struct Case {
    builtinpreview::RGBColor c;
    const char *hex, *rgb, *shown, *copied;
  } cases[] = {
      {C(255, 0, 0), "#FF0000", "rgb(255, 0, 0)", "hsl(0°, 100%, 50%)", "hsl(0, 100%, 50%)"},
      {C(0x80, 0x80, 0x80), "#808080", "rgb(128, 128, 128)", "hsl(0°, 0%, 50%)", "hsl(0, 0%, 50%)"},
      {C(0, 0, 255), "#0000FF", "rgb(0, 0, 255)", "hsl(240°, 100%, 50%)", "hsl(240, 100%, 50%)"},
      {C(0x33, 0x66, 0x99), "#336699", "rgb(51, 102, 153)", "hsl(210°, 50%, 40%)",
       "hsl(210, 50%, 40%)"},
      // A hue just below 360 rounds up to it.
      {C(255, 0, 1), "#FF0001", "rgb(255, 0, 1)", "hsl(360°, 100%, 50%)", "hsl(360, 100%, 50%)"},
  };
  for (const Case& k : cases) {
    ColorForms f = ColorFormsOf(k.c);
    EXPECT_EQ(f.hex, k.hex);
    EXPECT_EQ(f.rgb, k.rgb);
    EXPECT_EQ(f.hsl_shown, k.shown);
    EXPECT_EQ(f.hsl_copied, k.copied);
  }
}

TEST(ColorPreview, Title) {
  EXPECT_EQ(ColorCardTitle(" #ff0000 ", C(255, 0, 0), "颜色"), "颜色");
  EXPECT_EQ(ColorCardTitle("#f00", C(255, 0, 0), "颜色"), "#f00");
  EXPECT_EQ(ColorCardTitle("rgb(255, 0, 0)", C(255, 0, 0), "颜色"), "rgb(255, 0, 0)");
  EXPECT_EQ(ColorCardTitle("  ", C(255, 0, 0), "颜色"), "颜色");
}

}  // namespace
}  // namespace zuvi::desktopui::previews
