#include "app/desktop/internal/desktopui/workspaces/audit/perf_trend.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

PerfSeries Plugin(std::string id, std::vector<double> cpu, bool memory) {
  PerfSeries p;
  p.id = std::move(id);
  p.name = p.id;
  p.avg_cpu_percent = cpu.empty() ? 0 : cpu[0];
  p.cpu_series = std::move(cpu);
  p.memory_supported = memory;
  if (memory) p.memory_series = {10u << 20, 20u << 20, 30u << 20, 40u << 20};
  return p;
}

// The trend row alone in a 1000 x 600 window.
class PerfTrendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.timestamps_ms = {1000, 2000, 3000, 4000};
    r.plugins = {Plugin("a", {5, 6, 7, 8}, true), Plugin("b", {1, 1, 1, 1}, false)};
    Show(host);
    host.Frame();
    host.Frame();
  }
  void Show(gui::HeadlessHost& h) {
    h.SetView([this](gui::Ui& ui) {
      Palette p = NewPalette(kit);
      Draw d{ui, kit, v, p};
      ui.Root().Children([&] {
        PerfMetaMap meta = PerfMetaMapFor(v, kit, r);
        PerfTrendRow(d, s, meta, width, r);
      });
    });
  }
  // How many pixels differ from the same row drawn whole in a new window, the pointer at `at`.
  int DifferingFromAFreshWindow(gui::Point at) {
    gui::HeadlessHost fresh{clock, gui::HeadlessOptions{{1000, 600}, 1}};
    Show(fresh);
    fresh.MovePointer(at);
    fresh.Frame();
    fresh.Frame();
    int differing = 0;
    for (int y = 0; y < 600; ++y) {
      for (int x = 0; x < 1000; ++x) differing += !(fresh.PixelAt(x, y) == host.PixelAt(x, y));
    }
    return differing;
  }
  // A point at a fraction of the CPU chart's plot (its chart comes first), 60 pixels down.
  gui::Point Over(double fraction) {
    std::optional<gui::Rect> chart = host.Bounds("chart");
    EXPECT_TRUE(chart);
    if (!chart) return {};
    return {chart->x + 38 + static_cast<float>(fraction) * (chart->w - 50), chart->y + 60};
  }

  base::ManualClock clock;
  ViewState v;
  desktopkit::Kit kit = desktopkit::For(false);
  PerfState s;
  PerfResult r;
  float width = 1000;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{1000, 600}, 1}};
};

TEST_F(PerfTrendTest, LegendChipsFocusOneSeriesAcrossBothCards) {
  ASSERT_TRUE(host.Bounds("lg-a"));
  ASSERT_TRUE(host.Bounds("lg-b"));
  EXPECT_FALSE(host.Bounds("none"));
  host.Click(host.Center("lg-b"));
  host.Frame();
  EXPECT_EQ(s.focused_series, "b");
  host.Click(host.Center("lg-a"));
  host.Frame();
  EXPECT_EQ(s.focused_series, "a") << "another chip moves the focus";
  host.Click(host.Center("lg-a"));
  host.Frame();
  EXPECT_EQ(s.focused_series, "") << "the focused chip clears it";
}

TEST_F(PerfTrendTest, CardsSideBySideOrStackedAndTheirNotes) {
  std::optional<gui::Rect> cpu = host.Bounds("cpu"), mem = host.Bounds("mem");
  ASSERT_TRUE(cpu && mem);
  EXPECT_EQ(cpu->y, mem->y);
  EXPECT_LT(cpu->x, mem->x);
  EXPECT_NEAR(cpu->w, mem->w, 1);
  EXPECT_FALSE(host.Bounds("resolution"));
  EXPECT_FALSE(host.Bounds("gaps"));
  r.chart_resolution_ms = 500;
  r.chart_gaps = {false, true};
  width = 819;
  host.Frame();
  host.Frame();
  cpu = host.Bounds("cpu");
  mem = host.Bounds("mem");
  EXPECT_LT(cpu->Bottom(), mem->y + 1) << "stacked under 820";
  EXPECT_GT(cpu->h, 200) << "each card keeps its own height";
  EXPECT_NEAR(cpu->w, mem->w, 1);
  EXPECT_TRUE(host.Bounds("resolution"));
  EXPECT_TRUE(host.Bounds("gaps"));
}

TEST_F(PerfTrendTest, HoverShowsTheTooltipWithRowsOrTheGapLine) {
  host.MovePointer(Over(0.5));
  host.Frame();
  host.Frame();
  std::optional<gui::Rect> tip = host.Bounds("tip");
  ASSERT_TRUE(tip) << "the tooltip follows the pointer";
  EXPECT_TRUE(host.Bounds("tr-0"));
  EXPECT_TRUE(host.Bounds("tr-1"));
  EXPECT_FALSE(host.Bounds("gap"));
  EXPECT_GT(tip->x, Over(0.5).x) << "right of the pointer";

  host.MovePointer(Over(1.0));
  host.Frame();
  tip = host.Bounds("tip");
  ASSERT_TRUE(tip);
  EXPECT_LT(tip->Right(), Over(1.0).x) << "flipped left at the right edge";

  r.chart_gaps = {false, false, false, true};
  host.Frame();
  EXPECT_TRUE(host.Bounds("gap")) << "the last sample is a gap";
  EXPECT_FALSE(host.Bounds("tr-0"));

  host.MovePointer({2, 590});
  host.Frame();
  EXPECT_FALSE(host.Bounds("tip")) << "no tooltip away from the chart";
}

TEST_F(PerfTrendTest, EmptyLegendsAndNoHoverWithoutSeries) {
  r.plugins.clear();
  host.Frame();
  EXPECT_TRUE(host.Bounds("none"));
  host.MovePointer(Over(0.5));
  host.Frame();
  host.Frame();
  EXPECT_FALSE(host.Bounds("tip"));
  EXPECT_TRUE(host.Bounds("yl-0")) << "the grid's labels still show";
  EXPECT_TRUE(host.Bounds("xl-3")) << "four time labels for four samples";
}

TEST_F(PerfTrendTest, APointerMoveRepaintsOnlyAroundTheCrosshairAndTheTooltip) {
  std::optional<gui::Rect> cpu = host.Bounds("cpu"), mem = host.Bounds("mem");
  ASSERT_TRUE(cpu && mem);
  // In from outside, a few small steps as a pointer moves, then a jump that flips the tooltip.
  for (double f : {0.3, 0.32, 0.36, 0.37, 0.95}) {
    host.MovePointer(Over(f));
    gui::FrameStats frame = host.Frame();
    ASSERT_TRUE(host.Bounds("crosshair")) << f;
    ASSERT_FALSE(frame.damage.empty()) << f;
    for (const gui::Rect& d : frame.damage.rects()) {
      EXPECT_FALSE(d.Intersects(*mem)) << "the memory chart stays as it was, at " << f;
    }
    if (f < 0.9) {
      EXPECT_LT(frame.damage.Area(), cpu->w * cpu->h / 2) << f;
    }
    EXPECT_EQ(DifferingFromAFreshWindow(Over(f)), 0) << "as if drawn whole, at " << f;
  }
  host.MovePointer({2, 590});
  host.Frame();
  EXPECT_FALSE(host.Bounds("crosshair"));
  EXPECT_EQ(DifferingFromAFreshWindow({2, 590}), 0) << "the crosshair leaves nothing behind";
}

TEST_F(PerfTrendTest, TheKeptChartPictureFollowsTheDataTheFocusAndTheTheme) {
  host.MovePointer(Over(0.4));
  host.Frame();
  host.Frame();
  struct Step {
    const char* what;
    std::function<void()> apply;
  };
  const Step steps[] = {
      // Values under the largest one, so that the y maximum stays as it was.
      {"a value", [&] { r.plugins[0].cpu_series[1] = 2.5; }},
      {"a gap",
       [&] {
         r.chart_gaps = {false, false, true, false};
       }},
      {"a memory sample", [&] { r.plugins[0].memory_series[1] = 35u << 20; }},
      {"the focus", [&] { s.focused_series = "a"; }},
      {"the dark theme", [&] { kit = desktopkit::For(true); }},
      {"the light theme again", [&] { kit = desktopkit::For(false); }},
  };
  for (const Step& step : steps) {
    step.apply();
    host.Frame();
    EXPECT_EQ(DifferingFromAFreshWindow(Over(0.4)), 0) << step.what;
  }
}

}  // namespace
}  // namespace zuvi::desktopui::audit
