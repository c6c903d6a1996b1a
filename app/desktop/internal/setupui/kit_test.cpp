// The setup kit: pill and chip colours by tone and appearance, the action button's sizing and
// click rules, the palette under a custom theme, and the brand mark's shape.
#include <gtest/gtest.h>

#include "app/desktop/internal/setupui/kit.h"
#include "app/desktop/internal/setupui/palette.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::setupui {
namespace {

using gui::Color;

TEST(SetupKitTest, StatusPillTones) {
  for (bool dark : {false, true}) {
    const Look l = LookFor(dark, nullptr);
    const Color neutral = dark ? Color::Rgba(0xFFFFFF17) : l.Token("background-tertiary-default");
    for (int tone : {0, 5, -1}) {
      EXPECT_EQ(PillColorsFor(l, tone).fill, neutral) << dark << tone;
      EXPECT_EQ(PillColorsFor(l, tone).text, l.pal.textSub);
    }
    EXPECT_EQ(PillColorsFor(l, 2).dot, l.Token("accent-500"));
    EXPECT_EQ(PillColorsFor(l, 1).dot, l.pal.okDot);
    EXPECT_EQ(PillColorsFor(l, 3).fill, l.pal.warnPillBg);
    EXPECT_EQ(PillColorsFor(l, 4).text, l.pal.errFg);
  }
}

TEST(SetupKitTest, GrayTagChipsInTheDark) {
  const Look dark = LookFor(true, nullptr);
  for (std::string_view name : {"", "gray"}) {
    const ChipColors c = TagChipColors(dark, name);
    EXPECT_EQ(c.fill, Color::Rgba(0xFFFFFF1A));
    EXPECT_EQ(c.text, Color::Rgb(0xBEC0CA));
    EXPECT_EQ(c.dot, Color::Rgb(0xA0A2AE));
  }
  const Look light = LookFor(false, nullptr);
  EXPECT_NE(TagChipColors(light, "gray").fill, Color::Rgba(0xFFFFFF1A));
}

TEST(SetupKitTest, ActionButtonProps) {
  struct Case {
    ActionButtonSpec spec;
    bool click;
    desktopkit::ButtonVariant variant;
    desktopkit::ControlSize size;
    bool disabled;
  } cases[] = {
      {{.variant = 1, .size = 0}, true, desktopkit::ButtonPrimary, desktopkit::SizeSmall, false},
      {{.variant = 0, .size = 2}, true, desktopkit::ButtonSecondary, desktopkit::SizeMedium, false},
      {{.variant = 4, .size = 0}, true, desktopkit::ButtonLink, desktopkit::SizeMedium, false},
      {{.variant = 4, .size = 1}, true, desktopkit::ButtonLink, desktopkit::SizeSmall, false},
      {{.variant = 3, .size = 1}, false, desktopkit::ButtonDanger, desktopkit::SizeSmall, true},
      {{.variant = 2, .size = 1, .disabled = true},
       true,
       desktopkit::ButtonQuiet,
       desktopkit::SizeSmall,
       true},
  };
  for (const Case& c : cases) {
    const desktopkit::ButtonProps p = ActionButtonProps(c.spec, c.click);
    EXPECT_EQ(p.Variant, c.variant) << c.spec.variant << c.spec.size;
    EXPECT_EQ(p.Size, c.size) << c.spec.variant << c.spec.size;
    EXPECT_EQ(p.Disabled, c.disabled) << c.spec.variant << c.spec.size;
  }
}

TEST(SetupKitTest, ActionButtonsClickOnlyWhenTheyMay) {
  struct Case {
    bool disabled, busy, has_click;
    int want;
  } cases[] = {{false, false, true, 1},
               {true, false, true, 0},
               {false, true, true, 0},
               {false, false, false, 0}};
  for (const Case& c : cases) {
    base::ManualClock clock;
    gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {300, 200}});
    int clicks = 0;
    std::function<void()> on = c.has_click ? std::function<void()>([&] { ++clicks; }) : nullptr;
    host.SetView([&](gui::Ui& ui) {
      const Look l = LookFor(false, nullptr);
      ActionButton(ui, l, "b", "Go", {.variant = 1, .disabled = c.disabled, .busy = c.busy}, on);
    });
    host.Frame();
    std::optional<gui::Rect> r = host.Bounds("b");
    ASSERT_TRUE(r);
    EXPECT_GE(r->w, 92);
    host.Click(host.Center("b"));
    host.Frame();
    EXPECT_EQ(clicks, c.want) << c.disabled << c.busy << c.has_click;
  }
}

TEST(SetupKitTest, ACustomThemeMovesOnlyTheDerivedRoles) {
  vadorir::ColorTheme theme;
  for (int i = 0; i < 2; ++i) {
    theme.schemes[i] = vadorir::Scheme{
        {"background-primary-default", Color::Rgb(0x102030)},
        {"background-secondary-default", Color::Rgb(0x405060)},
    };
  }
  for (bool dark : {false, true}) {
    const SetupColors base = PaletteFor(dark, nullptr);
    const SetupColors custom = PaletteFor(dark, &theme);
    EXPECT_EQ(custom.card, Color::Rgb(0x102030));
    EXPECT_EQ(custom.sidebar, Color::Rgb(0x405060));
    EXPECT_NE(custom.workspace, base.workspace);
    EXPECT_EQ(custom.activeStepBg != base.activeStepBg, !dark);
    EXPECT_EQ(custom.cardSubtle != base.cardSubtle, dark);
    EXPECT_EQ(custom.okBg, base.okBg);
    EXPECT_EQ(custom.errEdge, base.errEdge);
    EXPECT_EQ(custom.sep, base.sep);
  }
}

TEST(BrandMarkTest, TheShapeHasItsHolesCutOut) {
  struct Case {
    double x, y;
    bool covered;
    const char* where;
  } cases[] = {
      {627, 600, true, "forehead"},     {369, 300, true, "left ear"},
      {885, 300, true, "right ear"},    {200, 755, true, "whisker"},
      {627, 940, true, "chin"},         {424, 491, false, "inner ear"},
      {487, 690, false, "left eye"},    {767, 690, false, "right eye"},
      {627, 800, false, "nose"},        {627, 860, false, "mouth"},
      {580, 860, true, "beside mouth"}, {627, 300, false, "above crown"},
      {50, 50, false, "corner"},        {200, 620, false, "beside the upper whisker"},
  };
  for (const Case& c : cases) EXPECT_EQ(BrandMarkCovers(c.x, c.y), c.covered) << c.where;
  // The shape is symmetric.
  for (double x = 150; x < 627; x += 37) {
    for (double y = 250; y < 1000; y += 41) {
      EXPECT_EQ(BrandMarkCovers(x, y), BrandMarkCovers(1254 - x, y)) << x << "," << y;
    }
  }
}

TEST(BrandMarkTest, ParsedOnce) {
  std::shared_ptr<const gui::Image> a = BrandMark();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), BrandMark().get());
  EXPECT_EQ(a->width(), 1254);
}

}  // namespace
}  // namespace zuvi::setupui
