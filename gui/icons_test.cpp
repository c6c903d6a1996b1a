#include "gui/icons.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

// A square covering the middle half of the grid.
constexpr std::string_view kSquare = "M6 6h12v12H6z";

TEST(IconsTest, PathIsDrawnInTheTextColourAtAnySize) {
  auto icon = IconFromPath(kSquare);
  ASSERT_TRUE(icon) << icon.error().message();
  EXPECT_TRUE((*icon)->symbolic());
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{200, 100}, 1});
  host.SetView([&](Ui& ui) {
    ui.Row().Children([&] {
      ui.Image(*icon, "small").Size(24, 24).TextColor(Color::Rgb(0xff0000));
      ui.Image(*icon, "large").Size(96, 96).TextColor(Color::Rgb(0x0000ff));
    });
  });
  host.Frame();
  host.Frame();
  Color small_mid = host.PixelAt(12, 12), small_edge = host.PixelAt(2, 2);
  Color large_mid = host.PixelAt(24 + 48, 48), large_edge = host.PixelAt(24 + 8, 8);
  EXPECT_EQ(small_mid.r, 0xff);
  EXPECT_EQ(small_mid.b, 0);
  EXPECT_EQ(large_mid.b, 0xff);
  EXPECT_EQ(large_mid.r, 0);
  EXPECT_EQ(small_edge.r, 0xff);  // white background outside the square
  EXPECT_EQ(small_edge.g, 0xff);
  EXPECT_EQ(large_edge.g, 0xff);
}

TEST(IconsTest, RefusesTextThatIsNotPathData) {
  for (std::string_view bad : {"", "M0 0\"/><script/>", "M0 0 url(#x)", "M1 1 &amp;"}) {
    auto icon = IconFromPath(bad);
    ASSERT_FALSE(icon) << bad;
    EXPECT_TRUE(icon.error().Is(kErrBadImage));
  }
}

TEST(IconsTest, SetMakesEachIconOnce) {
  IconSet set;
  auto a = set.Get("square", kSquare);
  auto b = set.Get("square", kSquare);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(set.size(), 1u);
  EXPECT_FALSE(set.Get("bad", "<x>"));
}

}  // namespace
}  // namespace zuvi::gui
