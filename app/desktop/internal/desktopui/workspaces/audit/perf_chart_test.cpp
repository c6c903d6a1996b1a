#include "app/desktop/internal/desktopui/workspaces/audit/perf_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/painter.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr gui::Color kChartRed = gui::Color::Rgb(0xff0000);
constexpr gui::Color kChartBlue = gui::Color::Rgb(0x0000ff);
constexpr gui::Color kChartPaper = gui::Color::Rgb(0xffffff);

PerfSeries Plugin(std::string id, double avg_cpu, bool memory = false) {
  PerfSeries p;
  p.id = std::move(id);
  p.avg_cpu_percent = avg_cpu;
  p.memory_supported = memory;
  p.cpu_series = {avg_cpu};
  p.memory_series = {1'572'864};
  return p;
}

std::vector<std::string> Ids(const std::vector<PerfChartSeries>& series) {
  std::vector<std::string> out;
  for (const PerfChartSeries& s : series) out.push_back(s.id);
  return out;
}

TEST(PerfChart, CPUKeepsTheFiveHighestAveragesAndMemoryEveryCapablePlugin) {
  PerfResult r;
  r.plugins = {Plugin("f", 1, true), Plugin("b", 9),       Plugin("a", 9, true),
               Plugin("e", 3),       Plugin("d", 4, true), Plugin("c", 5)};
  PerfMetaMap meta;
  meta["a"] = PerfSeriesMeta{.id = "a", .name = "Alpha", .color = kChartRed};
  std::vector<PerfChartSeries> cpu = PerfCPUChartSeries(r, meta);
  EXPECT_EQ(Ids(cpu), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(cpu[0].name, "Alpha");
  EXPECT_EQ(cpu[0].color, kChartRed);
  EXPECT_EQ(cpu[1].name, "") << "no descriptor: no name";
  EXPECT_EQ(cpu[1].color, gui::Color{});
  std::vector<PerfChartSeries> mem = PerfMemoryChartSeries(r, meta);
  EXPECT_EQ(Ids(mem), (std::vector<std::string>{"f", "a", "d"})) << "the answer's order, no cap";
  EXPECT_EQ(mem[0].values, std::vector<double>{1.5});
}

TEST(PerfChart, MemoryGapsAreUsedOnlyWhenTheyCoverEveryTimestamp) {
  PerfResult r;
  r.timestamps_ms = {1, 2, 3};
  r.chart_gaps = {false, true, false};
  r.memory_chart_gaps = {true, false};
  EXPECT_EQ(&PerfMemoryGaps(r), &r.chart_gaps);
  r.memory_chart_gaps = {true, false, false};
  EXPECT_EQ(&PerfMemoryGaps(r), &r.memory_chart_gaps);
  r.memory_chart_gaps.clear();
  r.timestamps_ms.clear();
  EXPECT_EQ(&PerfMemoryGaps(r), &r.chart_gaps) << "an empty list never counts as covering";
}

TEST(PerfChart, YMaximumAndValueLabels) {
  struct Case {
    std::vector<double> values;
    std::string unit;
    double y_max;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {{3, 12, 0.5}, "%", 13.8, {"13.8", "9.2", "4.6", "0.0"}},
      {{}, "%", 1.15, {"1.1", "0.8", "0.4", "0.0"}},
      {{0.2}, "%", 1.15, {"1.1", "0.8", "0.4", "0.0"}},
      {{100}, " MB", 115, {"115", "77", "38", "0"}},
      {{10}, " MB", 11.5, {"12", "8", "4", "0"}},  // 11.5 rounds half away from zero
  };
  for (const Case& c : cases) {
    std::vector<PerfChartSeries> series;
    if (!c.values.empty()) series.push_back({.id = "x", .values = c.values});
    double y = PerfChartYMax(series);
    EXPECT_NEAR(y, c.y_max, 1e-9);
    EXPECT_EQ(PerfAxisValueLabels(y, c.unit), c.labels) << c.y_max;
  }
}

TEST(PerfChart, TimeLabelCountsPlacesAndShifts) {
  struct Case {
    std::vector<int64_t> ts;
    std::vector<double> fractions;
    std::vector<float> shifts;
  };
  // The labels read 0 ms ("--:--") or later times; only their places matter here.
  const Case cases[] = {
      {{}, {}, {}},
      {{5000}, {0}, {0}},
      {{5000, 5000, 5000}, {0}, {0}},  // no span: one label
      {{1000, 4000, 7000}, {0, 1}, {0, 30}},
      {{1000, 2000, 3000, 4000, 10000}, {0, 1 / 3.0, 2 / 3.0, 1}, {0, 14, 14, 30}},
      // Out of order: label k sits on sample round(r * (n - 1)), spaced by index.
      {{4000, 1000, 3000, 2000, 9000}, {0, 0.25, 0.75, 1}, {0, 14, 14, 30}},
  };
  for (const Case& c : cases) {
    std::vector<PerfTimeLabel> labels = PerfTimeLabels(c.ts, PerfTimeAxisOf(c.ts), "1h");
    ASSERT_EQ(labels.size(), c.fractions.size()) << c.ts.size();
    for (size_t i = 0; i < labels.size(); ++i) {
      EXPECT_NEAR(labels[i].fraction, c.fractions[i], 1e-9) << c.ts.size() << "/" << i;
      EXPECT_EQ(labels[i].shift, c.shifts[i]);
    }
  }
}

TEST(PerfChart, HoverBucketIsTheSampleAtOrLeftOfThePointer) {
  // A box 150 wide leaves 100 pixels between the plot's left edge (38) and its right margin.
  const std::vector<int64_t> ordered = {1000, 2000, 3000, 11000};
  const std::vector<int64_t> unordered = {3000, 1000, 2000, 0};
  const std::vector<int64_t> one = {5000};
  struct Case {
    const std::vector<int64_t>* ts;
    float x, width;
    int want;
  };
  const Case cases[] = {
      {&ordered, 38, 150, 0},    {&ordered, 0, 150, 0},    {&ordered, 57.9f, 150, 1},
      {&ordered, 58, 150, 2},    {&ordered, 137, 150, 2},  {&ordered, 138, 150, 3},
      {&ordered, 400, 150, 3},   {&unordered, 88, 150, 1}, {&unordered, 137.9f, 150, 2},
      {&unordered, 138, 150, 3}, {&one, 90, 150, 0},       {&ordered, 50, 60, -1},
      {&ordered, 50, 61, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PerfChartHoverBucket(*c.ts, PerfTimeAxisOf(*c.ts), c.x, c.width), c.want)
        << c.ts->size() << " samples, x " << c.x << ", width " << c.width;
  }
  EXPECT_EQ(PerfChartHoverBucket({}, {}, 80, 400), -1);
}

TEST(PerfChart, TooltipRowsAndPlacement) {
  std::vector<PerfChartSeries> series = {{.id = "1", .name = "b", .values = {1, 5}},
                                         {.id = "2", .name = "a", .values = {2, 5}},
                                         {.id = "3", .name = "c", .values = {3}},
                                         {.id = "4", .name = "d", .values = {4, 7}}};
  std::vector<PerfTipRow> rows = PerfTipRows(series, 1);
  ASSERT_EQ(rows.size(), 3u) << "a series without a value there is left out";
  EXPECT_EQ(rows[0].name, "d");
  EXPECT_EQ(rows[1].name, "a") << "equal values by name";
  EXPECT_EQ(rows[2].name, "b");
  EXPECT_EQ(PerfTooltipLeft(100, 400), 112);
  EXPECT_EQ(PerfTooltipLeft(214, 400), 226) << "226 + 168 = 394 still fits";
  EXPECT_EQ(PerfTooltipLeft(215, 400), 35) << "flipped left of the pointer";
  EXPECT_EQ(PerfTooltipLeft(20, 150), 6) << "never before 6";
}

// Paints one chart into a 300 x 170 box at the window's origin. The plot spans x 38..288 and
// y 10..148; five samples 1 s apart sit 62.5 pixels apart.
class PerfChartPaintTest : public ::testing::Test {
 protected:
  void Paint(PerfChartPaint c, float width = 300) {
    host_ = std::make_unique<gui::HeadlessHost>(clock_, gui::HeadlessOptions{{320, 200}, 1});
    host_->SetView([c = std::move(c), width](gui::Ui& ui) {
      ui.Box().Absolute(0, 0).Size(width, 170).Paint([&c](gui::Painter& p, gui::Size s) {
        PaintPerfMultiChart(p, s, c);
      });
    });
    host_->Frame();
  }
  static PerfChartPaint Flat(std::vector<bool> gaps = {}) {
    return {.series = {{.id = "a", .color = kChartRed, .values = {50, 50, 50, 50, 50}}},
            .timestamps = {0, 1000, 2000, 3000, 4000},
            .gaps = std::move(gaps),
            .unit = "%",
            .y_max = 100,
            .grid = gui::Color::Rgb(0x00ff00),
            .crosshair = kChartBlue};
  }
  bool Reddish(int x, int y) const {
    gui::Color c = host_->PixelAt(x, y);
    return c.r > 200 && c.g < 120 && c.b < 120;
  }
  bool White(int x, int y) const { return host_->PixelAt(x, y) == kChartPaper; }

  base::ManualClock clock_;
  std::unique_ptr<gui::HeadlessHost> host_;
};

TEST_F(PerfChartPaintTest, StepLineLiftsThePenAtAGapAndTheSoleSeriesGetsItsArea) {
  Paint(Flat());
  EXPECT_TRUE(Reddish(160, 79)) << "the line at 50 %";
  EXPECT_FALSE(White(160, 120)) << "the area below the sole series";
  EXPECT_TRUE(host_->PixelAt(200, 40) == kChartPaper) << "nothing above the line";
  EXPECT_EQ(host_->PixelAt(200, 56), gui::Color::Rgb(0x00ff00)) << "a crisp second gridline";

  Paint(Flat({false, false, true}));
  EXPECT_TRUE(Reddish(70, 79));
  EXPECT_FALSE(Reddish(160, 79)) << "no step bridges the gap";
  EXPECT_TRUE(Reddish(250, 79)) << "the line starts again after it";
  EXPECT_TRUE(White(70, 120)) << "a gap anywhere: no area";
}

TEST_F(PerfChartPaintTest, AreaOnlyForTheFocusedSeriesWhenThereAreSeveral) {
  PerfChartPaint c = Flat();
  c.series.push_back({.id = "b", .color = kChartBlue, .values = {10, 10, 10, 10, 10}});
  Paint(c);
  EXPECT_TRUE(White(160, 120)) << "two series, none focused: lines only";
  c.focused = "a";
  Paint(c);
  EXPECT_FALSE(White(160, 120));
  EXPECT_TRUE(Reddish(160, 79)) << "the focused series at full colour";
  gui::Color dimmed = host_->PixelAt(160, 134);
  EXPECT_GT(dimmed.b, dimmed.r) << "the other series still shows, faintly";
  EXPECT_GT(dimmed.r, 150) << "at 0.18";
}

TEST_F(PerfChartPaintTest, AggregatedChartsDrawStemsAndTheCrosshairMarksTheHoveredSample) {
  PerfChartPaint c = Flat({false, true});
  c.aggregated = true;
  c.series[0].values = {50, 50, 50, 0, 50};
  Paint(c);
  EXPECT_TRUE(Reddish(38, 120)) << "a stem from the bottom to the value";
  EXPECT_TRUE(White(70, 120)) << "no fill between stems";
  EXPECT_TRUE(White(100, 120)) << "no stem for a gap";
  EXPECT_TRUE(White(225, 120)) << "no stem for 0";
  EXPECT_TRUE(Reddish(288, 120));

  c = Flat();
  c.series.push_back({.id = "b", .color = kChartBlue, .values = {10, 10, 10, 10, 10}});
  Paint(c);
  EXPECT_TRUE(White(163, 81)) << "below the line, without a hover";
  c.hover = 2;  // x = 38 + 0.5 * 250
  Paint(c);
  EXPECT_TRUE(Reddish(163, 81)) << "the dot of radius 3 on the hovered value";
  int blue = 0;
  for (int y = 12; y < 70; ++y) {
    gui::Color px = host_->PixelAt(163, y);
    blue += px.b > 200 && px.r < 200;
  }
  EXPECT_GT(blue, 15) << "the crosshair";
  EXPECT_LT(blue, 45) << "dashed, not solid";
  c.gaps = {false, false, true};
  Paint(c);
  EXPECT_TRUE(White(163, 81)) << "a hovered gap gets no dots";
}

TEST_F(PerfChartPaintTest, TooNarrowOrLowPaintsNothing) {
  Paint(Flat(), 60);  // a plot 10 pixels wide
  for (int x = 0; x < 60; x += 3) {
    for (int y = 0; y < 170; y += 3) ASSERT_TRUE(White(x, y)) << x << "," << y;
  }
}

TEST_F(PerfChartPaintTest, LayerAndCrosshairInTheirOwnBoxesPaintWhatOnePainterDid) {
  PerfChartPaint c = Flat();
  c.aggregated = true;
  c.series.push_back({.id = "b", .color = kChartBlue, .values = {10, 70, 30, 90, 20}});
  c.focused = "b";
  for (int hover : {0, 2, 4}) {
    c.hover = hover;
    Paint(c);
    gui::HeadlessHost split(clock_, gui::HeadlessOptions{{320, 200}, 1});
    gui::Size box{300, 170};
    std::optional<float> x = PerfCrosshairX(box, c);
    ASSERT_TRUE(x) << hover;
    split.SetView([&](gui::Ui& ui) {
      ui.Box().Absolute(0, 0).Size(300, 170).Paint(
          [&c](gui::Painter& p, gui::Size s) { PaintPerfChartLayer(p, s, c); });
      float left = std::floor(*x) - 4;
      ui.Box().Absolute(left, 0).Size(10, 170).Paint(
          [&c, box, left](gui::Painter& p, gui::Size) { PaintPerfCrosshair(p, box, c, left); });
    });
    split.Frame();
    int differing = 0;
    for (int py = 0; py < 200; ++py) {
      for (int px = 0; px < 320; ++px)
        differing += !(split.PixelAt(px, py) == host_->PixelAt(px, py));
    }
    EXPECT_EQ(differing, 0) << "hover " << hover;
  }
  c.hover = -1;
  EXPECT_FALSE(PerfCrosshairX({300, 170}, c));
  c.hover = 5;
  EXPECT_FALSE(PerfCrosshairX({300, 170}, c)) << "past the last sample";
}

TEST(PerfChart, TheLayerKeyFollowsWhatTheLayerPaintsAndNotTheHover) {
  const PerfChartPaint base{.series = {{.id = "a", .color = kChartRed, .values = {1, 2, 3}},
                                       {.id = "b", .color = kChartBlue, .values = {3, 2, 1}}},
                            .timestamps = {0, 1000, 2000},
                            .gaps = {false, false, false},
                            .unit = "%",
                            .y_max = 3.45,
                            .grid = gui::Color::Rgba(0x0000000f),
                            .crosshair = kChartBlue};
  const gui::Size box{300, 170};
  struct Change {
    const char* what;
    void (*apply)(PerfChartPaint&);
  };
  const Change changes[] = {
      {"a value", [](PerfChartPaint& c) { c.series[1].values[2] = 1.5; }},
      {"a gap", [](PerfChartPaint& c) { c.gaps[1] = true; }},
      {"a timestamp", [](PerfChartPaint& c) { c.timestamps[2] = 3000; }},
      {"a colour", [](PerfChartPaint& c) { c.series[0].color = kChartPaper; }},
      {"the series' order", [](PerfChartPaint& c) { std::swap(c.series[0], c.series[1]); }},
      {"a series fewer", [](PerfChartPaint& c) { c.series.pop_back(); }},
      {"the focus", [](PerfChartPaint& c) { c.focused = "a"; }},
      {"stems", [](PerfChartPaint& c) { c.aggregated = true; }},
      {"the y maximum", [](PerfChartPaint& c) { c.y_max = 4; }},
      {"the theme's grid", [](PerfChartPaint& c) { c.grid = gui::Color::Rgba(0xffffff14); }},
  };
  for (const Change& ch : changes) {
    PerfChartPaint c = base;
    ch.apply(c);
    EXPECT_NE(PerfChartLayerKey(c), PerfChartLayerKey(base)) << ch.what;
    EXPECT_NE(PerfCrosshairKey(box, c), PerfCrosshairKey(box, base)) << ch.what;
  }
  PerfChartPaint same = base;
  same.series[0].name = "shown only in the tooltip";
  same.unit = " MB";
  EXPECT_EQ(PerfChartLayerKey(same), PerfChartLayerKey(base));

  PerfChartPaint hovered = base;
  hovered.hover = 1;
  EXPECT_EQ(PerfChartLayerKey(hovered), PerfChartLayerKey(base))
      << "the hover is not painted there";
  EXPECT_NE(PerfCrosshairKey(box, hovered), PerfCrosshairKey(box, base));
  PerfChartPaint accent = hovered;
  accent.crosshair = kChartRed;
  EXPECT_NE(PerfCrosshairKey(box, accent), PerfCrosshairKey(box, hovered)) << "the theme's accent";
  EXPECT_NE(PerfCrosshairKey({400, 170}, hovered), PerfCrosshairKey(box, hovered));
}

}  // namespace
}  // namespace zuvi::desktopui::audit
