#include <gtest/gtest.h>

#include <string>

#include "app/desktop/vadorir/color_theme.h"
#include "app/desktop/vadorir/kit.h"
#include "app/desktop/vadorir/tokens.h"

namespace zuvi::vadorir {
namespace {

using gui::Color;

struct TokenCase {
  const char* name;
  uint32_t light;
  uint32_t dark;
};

TEST(TokensTest, ColoursOfEachTableInBothSchemes) {
  const TokenCase cases[] = {
      {"accent-50", 0xEFF6FFFF, 0xEFF6FFFF},
      {"background-full", 0xFFFFFFFF, 0x121212FF},
      {"background-inner-default", 0xFFFFFFFF, 0x26262699},
      {"background-primary-hover", 0xF7F7F7FF, 0x3F3F3F99},
      {"input-disabled-text", 0xD4D4D4FF, 0x73737366},
      {"notification-error-background", 0xFFE4E6FF, 0xA3003680},
      {"text-white", 0xFFFFFFFF, 0xFFFFFFFF},
      // gradient stops
      {"gradient-button-primary-default-from", 0x2B7FFFFF, 0x2B7FFFFF},
      {"gradient-button-danger-disabled-to", 0xFFC9C9FF, 0x460809FF},
      // shadow layers
      {"shadow-dropdown-1", 0x00000005, 0x0000001A},
      {"shadow-checkbox-selected-1", 0x2B7FFFFF, 0x2B7FFFFF},
      // control colours
      {"slider-accent-shadow", 0x0450E229, 0x0450E229},
      {"checkbox-check", 0xFFFFFFFF, 0xFFFFFFFF},
      // derived
      {"background-dialog", 0xFFFFFFFF, 0x121212FF},
      {"background-popover", 0xFFFFFFFF, 0x262626FF},
      {"text-on-danger", 0xFFFFFFFF, 0xFFFFFFFF},
      {"dialog-backdrop", 0x000000B3, 0x000000B3},
      {"dock-background", 0xFFFFFFF2, 0x222222F0},
      {"dock-border", 0x0A0A0A17, 0xFFFFFF1A},
      {"drawer-shadow-edge", 0x0000001F, 0x00000073},
      {"native-inverse", 0x00000000, 0x00000000},
      {"native-inactive-accent", 0x2B7FFFFF, 0x2B7FFFFF},
      {"native-selection", 0x2B7FFF40, 0x2B7FFF40},
      {"native-scrollbar", 0x73737359, 0x73737359},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(ColorOf(nullptr, false, c.name), Color::Rgba(c.light)) << c.name;
    EXPECT_EQ(ColorOf(nullptr, true, c.name), Color::Rgba(c.dark)) << c.name << " dark";
  }
  EXPECT_EQ(DefaultScheme(false).size(), 163u);
  EXPECT_EQ(DefaultScheme(true).size(), 163u);
}

TEST(TokensTest, AlphaArithmetic) {
  EXPECT_EQ(AlphaScaled(Color::Rgb(0xFFFFFF), 0.95f).a, 242);
  EXPECT_EQ(AlphaScaled(Color::Rgb(0x2B7FFF), 0.25f).a, 64);
  EXPECT_EQ(AlphaScaled(Color::Rgb(0x737373), 0.35f).a, 89);
  EXPECT_EQ(AlphaScaled(Color::Rgba(0x11223380), 0.5f), Color::Rgba(0x11223340));
  EXPECT_EQ(AlphaScaled(Color::Rgb(0x112233), 0).a, 0);
  EXPECT_EQ(AlphaScaled(Color::Rgb(0x112233), -1).a, 0);
  EXPECT_EQ(AlphaScaled(Color::Rgb(0x112233), 2), Color::Rgb(0x112233));
  EXPECT_EQ(AlphaByte(0.7f), 179);
  EXPECT_EQ(AlphaByte(0), 0);
  EXPECT_EQ(AlphaByte(1.5f), 255);
}

TEST(TokensTest, ColorPrefixAndThemes) {
  EXPECT_EQ(ColorOf(nullptr, false, "--color-text-primary"), Color::Rgb(0x0A0A0A));
  EXPECT_DEATH(ColorOf(nullptr, false, "--color-"), "vadorir: unknown color token \n");
  EXPECT_DEATH(ColorOf(nullptr, true, "no-such"), "vadorir: unknown color token no-such");

  ColorTheme theme;
  theme.schemes[1] = Scheme{{"text-primary", Color::Rgb(0x123456)}};
  EXPECT_EQ(ColorOf(&theme, true, "text-primary"), Color::Rgb(0x123456));
  // Light has no map: the defaults answer.
  EXPECT_EQ(ColorOf(&theme, false, "text-primary"), Color::Rgb(0x0A0A0A));
  // The dark map answers alone.
  EXPECT_DEATH(ColorOf(&theme, true, "accent-500"), "vadorir: unknown color token accent-500");
}

TEST(TokensTest, TypeStylesNumbersAndGeometry) {
  EXPECT_EQ(Typography("title-3-regular").LineHeight, 24);
  EXPECT_EQ(Typography("title-3-medium").LineHeight, 26);
  EXPECT_EQ(Typography("caption-1-semibold").Weight, 600);
  EXPECT_FLOAT_EQ(Typography("caption-2-bold").LetterSpacing, 0.2f);
  EXPECT_EQ(Typography("large-title-regular").Size, 64);
  EXPECT_EQ(Typography("body-regular").Name, "body-regular");
  EXPECT_DEATH(Typography("body"), "vadorir: unknown typography body");

  EXPECT_FLOAT_EQ(NumberOf("press-scale"), 0.98f);
  EXPECT_EQ(NumberOf("select-popup-width"), 266);
  EXPECT_DEATH(NumberOf("press"), "vadorir: unknown number press");

  const Metrics& sel = Geometry("select", "sm");
  EXPECT_EQ(sel.Height, 28);
  EXPECT_EQ(sel.PaddingX, 7);
  EXPECT_EQ(sel.BorderWidth, 1);
  EXPECT_EQ(Geometry("button", "xs").PaddingY, 0);
  EXPECT_DEATH(Geometry("button", "large"), "vadorir: unknown geometry button/large");
}

TEST(TokensTest, KitGradientsShadowsAndTheme) {
  Kit light{false, nullptr};
  Kit dark{true, nullptr};
  EXPECT_EQ(light.Gradient("button-primary-default").first, Color::Rgb(0x2B7FFF));
  EXPECT_EQ(dark.Gradient("button-primary-disabled").second, Color::Rgb(0x262626));

  std::vector<Shadow> s = light.Shadows("dropdown");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Y, 1);
  EXPECT_EQ(s[1].Y, 4);
  EXPECT_EQ(s[1].Color, Color::Rgba(0x00000005));
  EXPECT_EQ(dark.Shadows("dropdown")[1].Color, Color::Rgba(0x0000001A));
  s[0].Y = 99;  // a copy
  EXPECT_EQ(light.Shadows("dropdown")[0].Y, 1);
  EXPECT_TRUE(light.Shadows("checkbox-selected")[0].Inset);
  EXPECT_DEATH(light.Shadows("huge"), "vadorir: unknown shadow huge");

  // A theme recolours shadows through their tokens.
  ColorTheme theme;
  theme.schemes[0] = DefaultScheme(false);
  (*theme.schemes[0])["shadow-xs-0"] = Color::Rgb(0xFF0000);
  Kit themed{false, &theme};
  EXPECT_EQ(themed.Shadows("xs")[0].Color, Color::Rgb(0xFF0000));

  gui::Theme t = dark.Theme();
  EXPECT_TRUE(t.dark);
  EXPECT_EQ(t.font_family, kUiFamily);
  EXPECT_EQ(t.font_size, 14);
  EXPECT_EQ(t.text_color, Color::Rgb(0xFAFAFA));
  EXPECT_EQ(t.focus_ring.color, Color::Rgb(0x2B7FFF));
  EXPECT_EQ(t.focus_ring.offset, 2);
}

TEST(TokensTest, BaseIconsParseOnceAndUnknownStops) {
  auto a = IconSVG("check");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, IconSVG("check"));
  for (const char* n : {"close", "eye", "settings", "user", "chevron-down"}) {
    EXPECT_NE(IconSVG(n), nullptr) << n;
  }
  EXPECT_DEATH(IconSVG("Check"), "vadorir: unknown icon Check");
}

TEST(TokensTest, FontsRegisterOnce) {
  auto first = LoadFonts();
  EXPECT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(LoadFonts().has_value(), first.has_value());
}

}  // namespace
}  // namespace zuvi::vadorir

namespace zuvi::vadorir {
namespace {

// In the dark scheme every part that tells a control apart keeps its contrast against the
// surfaces it sits on: a track, an edge or a box at least 3:1, a text at least 4.5:1.
TEST(TokensTest, DarkControlsStandOutFromTheirSurfaces) {
  struct Case {
    const char* part;
    const char* ink;
    const char* ground;
    double least;
  };
  const Case cases[] = {
      {"an off switch's track on a card", "control-track-off", "background-primary-default", 3},
      {"an off switch's track on the page", "control-track-off", "background-secondary-default", 3},
      {"a field's edge on a card", "input-border", "background-primary-default", 3},
      {"a field's edge on the page", "input-border", "background-secondary-default", 3},
      {"a checkbox's edge on a card", "border-checkbox-default", "background-primary-default", 3},
      {"a field's placeholder", "text-placeholder", "background-tertiary-default", 4.5},
      {"a field's text", "text-primary", "background-tertiary-default", 4.5},
      {"a focused field's ring on its box", "border-button-active", "background-tertiary-default", 3},
  };
  for (const Case& c : cases) {
    const gui::Color ink = ColorOf(nullptr, true, c.ink), ground = ColorOf(nullptr, true, c.ground);
    ASSERT_EQ(ink.a, 255) << c.ink;
    ASSERT_EQ(ground.a, 255) << c.ground;
    EXPECT_GE(gui::ContrastRatio(ink, ground), c.least) << c.part;
  }
}

}  // namespace
}  // namespace zuvi::vadorir
