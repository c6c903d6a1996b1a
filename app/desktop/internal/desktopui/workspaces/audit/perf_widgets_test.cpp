#include "app/desktop/internal/desktopui/workspaces/audit/perf_widgets.h"

#include <gtest/gtest.h>

#include <iterator>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr gui::Color kSparkPaper = gui::Color::Rgb(0xffffff);

// One sparkline of 100 x 40 at the window's origin.
class PerfSparklineTest : public ::testing::Test {
 protected:
  void Show(SparklineProps props, gui::HeadlessHost* target = nullptr) {
    gui::HeadlessHost& h = target ? *target : host;
    props.width = 100;
    props.height = 40;
    if (props.line.Transparent()) props.line = gui::Color::Rgb(0x0000ff);
    props.placeholder = gui::Color::Rgb(0xff0000);
    h.SetView([this, props](gui::Ui& ui) {
      Palette p = NewPalette(kit);
      Draw d{ui, kit, v, p};
      ui.Root().Children([&] { PerfSparkline(d, props, "spark").Absolute(0, 0); });
    });
    h.Frame();
  }
  // How far a pixel is from white, in its red channel (the line and area are blue).
  int Tint(int x, int y) const { return 255 - host.PixelAt(x, y).r; }

  base::ManualClock clock;
  ViewState v;
  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{120, 60}, 1}};
};

TEST_F(PerfSparklineTest, OneSampleShowsTheDashedPlaceholder) {
  Show({.values = {5}, .timestamps = {1000}});
  int red = 0;
  for (int x = 2; x < 98; ++x) red += host.PixelAt(x, 20).g < 128;
  EXPECT_GT(red, 30);
  EXPECT_LT(red, 70) << "dashed";
  EXPECT_EQ(host.PixelAt(50, 30), kSparkPaper);
}

TEST_F(PerfSparklineTest, TheFillFadesDownwardAndAGapDropsIt) {
  // A flat line at the top of the drawing area: the area spans y 7..40.
  SparklineProps props{.values = {1, 1, 1}, .timestamps = {0, 1, 2}, .fill = true};
  Show(props);
  int high = Tint(50, 12), low = Tint(50, 37);
  EXPECT_GT(high, low + 20) << "the gradient is strongest under the line";
  EXPECT_GT(low, 0) << "and still tints near the bottom";
  props.gaps = {false, true};
  Show(props);
  EXPECT_EQ(host.PixelAt(50, 30), kSparkPaper) << "a gap anywhere: no fill";
}

TEST_F(PerfSparklineTest, TheKeptPictureFollowsTheValuesTheGapsAndTheColour) {
  SparklineProps props{.values = {1, 4, 2, 3}, .timestamps = {0, 1, 2, 3}, .fill = true};
  Show(props);
  const SparklineProps changed[] = {
      {.values = {1, 4, 2, 5}, .timestamps = {0, 1, 2, 3}, .fill = true},
      {.values = {1, 4, 2, 5}, .timestamps = {0, 1, 3, 9}, .fill = true},
      {.values = {1, 4, 2, 5}, .timestamps = {0, 1, 3, 9}, .gaps = {false, true}, .fill = true},
      {.values = {1, 4, 2, 5}, .timestamps = {0, 1, 3, 9}, .aggregated = true},
      {.values = {1, 4, 2, 5},
       .timestamps = {0, 1, 3, 9},
       .aggregated = true,
       .line = gui::Color::Rgb(0x22c55e)},
  };
  for (size_t i = 0; i < std::size(changed); ++i) {
    Show(changed[i]);
    gui::HeadlessHost fresh{clock, gui::HeadlessOptions{{120, 60}, 1}};
    Show(changed[i], &fresh);
    int differing = 0;
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 120; ++x) differing += !(fresh.PixelAt(x, y) == host.PixelAt(x, y));
    }
    EXPECT_EQ(differing, 0) << "change " << i;
  }
}

}  // namespace
}  // namespace zuvi::desktopui::audit
