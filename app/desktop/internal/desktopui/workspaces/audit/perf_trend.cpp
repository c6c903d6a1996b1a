#include "app/desktop/internal/desktopui/workspaces/audit/perf_trend.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_chart.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_format.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_query.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"
#include "gui/painter.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;

constexpr float kChartHeight = 170;
constexpr float kTrendPill = 999;
// How far the crosshair's dots reach either side of it, antialiasing included.
constexpr float kCrosshairReach = 4;

struct ChartCard {
  gui::Key key;
  std::string title, subtitle, unit, empty_legend, gap_note;
  std::vector<PerfChartSeries> series;
  const std::vector<bool>& gaps;
};

gui::El TrendText(const Draw& d, std::string_view text, gui::Key key, float size,
                  std::string_view color) {
  gui::El t = d.ui.Text(text, key);
  t.FontSize(size).TextColor(d.kit.Color(color)).SingleLine();
  return t;
}

void LegendChip(const Draw& d, PerfState& s, const PerfChartSeries& series) {
  std::string key = "lg-" + series.id;
  bool focused = !s.focused_series.empty() && s.focused_series == series.id;
  gui::El chip = d.ui.Button(gui::Key(key));
  chip.Padding(3, 8).Gap(5).Radius(kTrendPill).AlignItems(gui::Align::kCenter);
  chip.AccessibleName(TrFill(d.v, "聚焦 %s", {series.name}));
  if (focused) {
    chip.Background(d.p.row_selected).Border(1, d.kit.Color("accent-500"));
  } else {
    chip.Background(d.p.card_bg).Border(1, d.p.sep);
  }
  if (!s.focused_series.empty() && !focused) chip.Opacity(0.42f);
  chip.Children([&] {
    d.ui.Box("dot")
        .Size(Length::Px(7), Length::Px(7))
        .Radius(kTrendPill)
        .Background(series.color)
        .Shrink(0);
    TrendText(d, series.name, "n", 11, focused ? "text-primary" : "text-secondary");
  });
  if (chip.Clicked()) s.focused_series = focused ? std::string() : series.id;
}

void LegendRow(const Draw& d, PerfState& s, const ChartCard& c) {
  gui::El row = d.ui.Row("legend");
  row.Wrap().Gap(6).Padding(gui::Insets{0, 8, 8, 8});
  row.Children([&] {
    if (c.series.empty()) {
      TrendText(d, c.empty_legend, "none", 11, "text-tertiary");
      return;
    }
    for (const PerfChartSeries& series : c.series) LegendChip(d, s, series);
  });
}

std::string TipValue(double v, std::string_view unit) {
  return unit == "%" ? fmt::format("{:.2f}%", v) : fmt::format("{:.1f} MiB", v);
}

void ChartTooltip(const Draw& d, const ChartCard& c, std::string_view window, int64_t at,
                  size_t index, float pointer_x, float box_width, bool gap) {
  gui::El tip = d.ui.Column("tip");
  tip.Absolute(Length::Px(PerfTooltipLeft(pointer_x, box_width)), Length::Px(8));
  tip.Width(Length::Px(kPerfTooltipWidth)).Padding(7, 9).Gap(4).Radius(9).ZIndex(5);
  tip.Background(d.p.card_bg).Border(1, d.kit.Color("border-button-hover"));
  tip.Shadow(gui::Shadow{.y = 6, .blur = 18, .color = d.kit.Color("shadow-dropdown-0")});
  tip.PassThrough().Role(gui::Role::kTooltip);
  tip.Children([&] {
    gui::El head = d.ui.Row("th");
    head.AlignItems(gui::Align::kCenter).Gap(6).Padding(gui::Insets{0, 0, 4, 0});
    head.Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true});
    head.Children([&] {
      TrendText(d, TrFill(d.v, "时间 %s", {FormatPerfTimeLabel(at, window)}), "tm", 10.5f,
                "text-primary")
          .FontWeight(600)
          .TabularFigures();
    });
    if (gap) {
      TrendText(d, Tr(d.v, "数据空档"), "gap", 11, "text-secondary");
      return;
    }
    std::vector<PerfTipRow> rows = PerfTipRows(c.series, index);
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string key = fmt::format("tr-{}", i);
      d.ui.Row(gui::Key(key)).AlignItems(gui::Align::kCenter).Gap(6).Children([&] {
        d.ui.Box("d")
            .Size(Length::Px(6), Length::Px(6))
            .Radius(kTrendPill)
            .Background(rows[i].color)
            .Shrink(0);
        TrendText(d, rows[i].name, "n", 10.5f, "text-secondary").Grow(1).MinWidth(Length::Px(0));
        TrendText(d, TipValue(rows[i].val, c.unit), "v", 10.5f, "text-primary")
            .FontWeight(600)
            .TabularFigures()
            .Shrink(0);
      });
    }
  });
}

// The chart's labels are elements over its painted box, placed from the last layout's size.
void AxisLabels(const Draw& d, const PerfChartPaint& paint, std::string_view window,
                gui::Size box) {
  gui::Color color = d.kit.Color("text-tertiary");
  std::optional<gui::Rect> plot = PerfPlotRect(box);
  if (!plot) return;
  std::vector<std::string> values = PerfAxisValueLabels(paint.y_max, paint.unit);
  for (size_t i = 0; i < values.size(); ++i) {
    float y = plot->y + plot->h / 3 * static_cast<float>(i) - 6;
    std::string key = fmt::format("yl-{}", i);
    d.ui.Text(values[i], gui::Key(key))
        .Absolute(Length::Px(2), Length::Px(y))
        .FontSize(10)
        .LineHeight(12)
        .TabularFigures()
        .TextColor(color)
        .SingleLine()
        .PassThrough();
  }
  std::vector<PerfTimeLabel> times =
      PerfTimeLabels(paint.timestamps, PerfTimeAxisOf(paint.timestamps), window);
  for (size_t i = 0; i < times.size(); ++i) {
    float x = plot->x + static_cast<float>(times[i].fraction) * plot->w - times[i].shift;
    std::string key = fmt::format("xl-{}", i);
    d.ui.Text(times[i].text, gui::Key(key))
        .Absolute(Length::Px(x), Length::Px(box.h - 14))
        .FontSize(10)
        .LineHeight(12)
        .TabularFigures()
        .TextColor(color)
        .SingleLine()
        .PassThrough();
  }
}

// The crosshair in a narrow box of its own over the chart, so that moving it damages two thin
// strips instead of the whole chart.
void Crosshair(const Draw& d, const std::shared_ptr<const PerfChartPaint>& paint, gui::Size box) {
  std::optional<float> x = PerfCrosshairX(box, *paint);
  if (!x) return;
  float left = std::floor(*x) - kCrosshairReach;
  d.ui.Box("crosshair")
      .Absolute(Length::Px(left), Length::Px(0))
      .Size(Length::Px(2 * kCrosshairReach + 2), Length::Px(kChartHeight))
      .PassThrough()
      .Paint([paint, box, left](gui::Painter& p,
                                gui::Size) { PaintPerfCrosshair(p, box, *paint, left); },
             PerfCrosshairKey(box, *paint));
}

void ChartView(const Draw& d, const PerfState& s, const ChartCard& c, const PerfResult& r,
               std::string_view window) {
  gui::El chart = d.ui.Box("chart");
  chart.Height(Length::Px(kChartHeight)).Margin(gui::Insets{0, 8, 10, 8});
  auto paint =
      std::make_shared<PerfChartPaint>(PerfChartPaint{.series = c.series,
                                                      .timestamps = r.timestamps_ms,
                                                      .gaps = c.gaps,
                                                      .unit = c.unit,
                                                      .focused = s.focused_series,
                                                      .aggregated = r.chart_resolution_ms > 0,
                                                      .y_max = PerfChartYMax(c.series)});
  gui::Color primary = d.kit.Color("text-primary");
  paint->grid = WithOpacity(primary, d.kit.Dark ? 0.08 : 0.06);
  paint->crosshair = d.kit.Color("accent-500");
  std::optional<gui::Rect> bounds = chart.Bounds();
  if (!bounds) d.ui.RequestFrame();  // the labels need the first layout's size
  gui::Size box = bounds ? gui::Size{bounds->w, kChartHeight} : gui::Size{};
  float pointer_x = bounds ? d.ui.PointerPosition().x - bounds->x : 0;
  PerfTimeAxis axis = PerfTimeAxisOf(paint->timestamps);
  if (!c.series.empty() && bounds && chart.Hovered()) {
    paint->hover = PerfChartHoverBucket(paint->timestamps, axis, pointer_x, box.w);
  }
  int hover = paint->hover;
  std::shared_ptr<const PerfChartPaint> shared = paint;
  chart.Children([&] {
    Crosshair(d, shared, box);
    AxisLabels(d, *shared, window, box);
    if (hover >= 0 && static_cast<size_t>(hover) < shared->timestamps.size()) {
      auto i = static_cast<size_t>(hover);
      bool gap = i < c.gaps.size() && c.gaps[i];
      ChartTooltip(d, c, window, shared->timestamps[i], i, pointer_x, box.w, gap);
    }
  });
  // Kept as a picture: the crosshair and the tooltip move over it with the pointer.
  chart.PaintCached(
      [shared](gui::Painter& p, gui::Size size) { PaintPerfChartLayer(p, size, *shared); },
      PerfChartLayerKey(*shared));
}

void ChartCardView(const Draw& d, PerfState& s, const ChartCard& c, const PerfResult& r,
                   std::string_view window, bool stacked) {
  gui::El card = d.ui.Column(c.key);
  card.Grow(1).MinWidth(Length::Px(0)).Radius(10);
  if (!stacked) card.Basis(Length::Px(0));  // equal halves side by side
  card.Background(d.p.inset_bg).Border(1, d.p.sep);
  card.Role(gui::Role::kRegion).AccessibleName(c.title);
  card.Children([&] {
    // The hint moves under the title when both do not fit on one line; either wraps.
    gui::El hdr = d.ui.Row("hdr");
    hdr.Padding(gui::Insets{12, 8, 8, 8}).Wrap().AlignItems(gui::Align::kCenter).Gap(2, 8);
    hdr.Children([&] {
      TrendText(d, c.title, "t", 12.5f, "text-primary")
          .SingleLine(false)
          .FontWeight(650)
          .Grow(1)
          .MinWidth(Length::Px(0));
      TrendText(d, c.subtitle, "m", 11, "text-tertiary").SingleLine(false).MinWidth(Length::Px(0));
    });
    LegendRow(d, s, c);
    if (r.chart_resolution_ms > 0) {
      int64_t secs = std::max<int64_t>(1, r.chart_resolution_ms / 1000);
      TrendText(
          d,
          TrFill(d.v, "图表按约 %d 秒聚合。缩小时间范围可查看原始采样。", {std::to_string(secs)}),
          "resolution", 10.5f, "text-tertiary")
          .Padding(gui::Insets{0, 8, 6, 8});
    }
    if (std::find(c.gaps.begin(), c.gaps.end(), true) != c.gaps.end()) {
      TrendText(d, c.gap_note, "gaps", 10.5f, "text-tertiary").Padding(gui::Insets{0, 8, 6, 8});
    }
    ChartView(d, s, c, r, window);
  });
}

}  // namespace

void PerfTrendRow(const Draw& d, PerfState& s, const PerfMetaMap& meta, float width,
                  const PerfResult& r) {
  std::string window = PerfWindow(s);
  ChartCard cpu{.key = "cpu",
                .title = Tr(d.v, "CPU 占用趋势 (%)"),
                .subtitle = Tr(d.v, "点击图例聚焦单插件"),
                .unit = "%",
                .empty_legend = Tr(d.v, "暂无 CPU 采样点"),
                .gap_note = Tr(d.v, "时间轴存在未采集的数据空档。"),
                .series = PerfCPUChartSeries(r, meta),
                .gaps = r.chart_gaps};
  ChartCard mem{.key = "mem",
                .title = Tr(d.v, "内存占用趋势 (MiB)"),
                .subtitle = Tr(d.v, "核心进程与独立插件内存") + " · " + PerfMemoryBasisLabel(d.v),
                .unit = " MiB",
                .empty_legend = Tr(d.v, "当前筛选下没有可用内存样本"),
                .gap_note = Tr(d.v, "内存口径不同或未采样，图表中断。"),
                .series = PerfMemoryChartSeries(r, meta),
                .gaps = PerfMemoryGaps(r)};
  bool stacked = width > 0 && width < 820;
  gui::El row = stacked ? d.ui.Column("trends") : d.ui.Row("trends");
  row.Width(gui::Pct(100)).Padding(gui::Insets{14, 18, 16, 18}).Gap(12);
  row.AlignItems(gui::Align::kStretch);
  row.Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true});
  row.Children([&] {
    ChartCardView(d, s, cpu, r, window, stacked);
    ChartCardView(d, s, mem, r, window, stacked);
  });
}

}  // namespace zuvi::desktopui::audit
