// The trend charts' numbers and painting: the series a chart shows, its y maximum, the value and
// time labels, the hovered sample, the tooltip rows and where the tooltip goes, and the painting
// of grid, step lines, stems, area and crosshair inside the chart's box.
//
// Thread safety: pure functions of their arguments (the time labels read the process's zone);
// PaintPerfMultiChart runs in a paint callback on the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_widgets.h"
#include "gui/color.h"
#include "gui/geometry.h"

namespace zuvi::gui {
class Painter;
}

namespace zuvi::desktopui::audit {

struct PerfChartSeries {
  std::string id;
  std::string name;
  gui::Color color;
  std::vector<double> values;  // percent, or MB
};

// The five plugins with the highest average CPU (ties by ID), their CPU series.
std::vector<PerfChartSeries> PerfCPUChartSeries(const PerfResult& r, const PerfMetaMap& meta);
// Every memory-capable plugin in the answer's order, its memory in MB.
std::vector<PerfChartSeries> PerfMemoryChartSeries(const PerfResult& r, const PerfMetaMap& meta);
// The memory gap flags when there is one per timestamp, else the CPU ones.
const std::vector<bool>& PerfMemoryGaps(const PerfResult& r);

// 1.15 times the largest value of every series, at least 1.
double PerfChartYMax(std::span<const PerfChartSeries> series);

// The plot inside a chart box of the given size; none when it is 10 pixels or less either way.
std::optional<gui::Rect> PerfPlotRect(gui::Size box);

// The four gridline labels, top to bottom: "%.1f" for percent, whole numbers otherwise.
std::vector<std::string> PerfAxisValueLabels(double y_max, std::string_view unit);

struct PerfTimeLabel {
  std::string text;
  double fraction = 0;  // along the plot
  float shift = 0;      // pulled left by this much: 0 first, 14 middle, 30 last
};
std::vector<PerfTimeLabel> PerfTimeLabels(std::span<const int64_t> ts, const PerfTimeAxis& axis,
                                          std::string_view window);

// The sample at or left of the pointer (x in the chart box), -1 for none.
int PerfChartHoverBucket(std::span<const int64_t> ts, const PerfTimeAxis& axis, float pointer_x,
                         float box_width);

struct PerfTipRow {
  std::string name;
  gui::Color color;
  double val = 0;
};
// One row per series with a value at the index, the largest first, equal values by name.
std::vector<PerfTipRow> PerfTipRows(std::span<const PerfChartSeries> series, size_t index);
inline constexpr float kPerfTooltipWidth = 168;
// The tooltip's left edge in the chart box: right of the pointer, flipped left at the edge.
float PerfTooltipLeft(float pointer_x, float box_width);

// What one chart paints, worked out when its frame was built.
struct PerfChartPaint {
  std::vector<PerfChartSeries> series;
  std::vector<int64_t> timestamps;
  std::vector<bool> gaps;
  std::string unit;
  std::string focused;
  bool aggregated = false;
  double y_max = 1.15;
  int hover = -1;
  gui::Color grid, crosshair;
};
// Grid, then the series in order (later ones over earlier ones), then the crosshair.
void PaintPerfMultiChart(gui::Painter& p, gui::Size box, const PerfChartPaint& c);

// The chart in two layers, so that a pointer move repaints only the crosshair: the grid and the
// series, which do not depend on the hover, and the crosshair with its dots.
void PaintPerfChartLayer(gui::Painter& p, gui::Size box, const PerfChartPaint& c);
// Everything the layer's picture depends on besides the box's size (not the hover).
uint64_t PerfChartLayerKey(const PerfChartPaint& c);

// Where the crosshair of the hovered sample runs in a chart box of the given size; none without a
// hovered sample or a plot.
std::optional<float> PerfCrosshairX(gui::Size box, const PerfChartPaint& c);
// The crosshair and its dots for a chart box of size `box`, drawn by a painter whose origin sits
// `left` pixels right of the chart box's.
void PaintPerfCrosshair(gui::Painter& p, gui::Size box, const PerfChartPaint& c, float left);
// Everything the crosshair's picture depends on: the layer's key, the hovered sample, the box.
uint64_t PerfCrosshairKey(gui::Size box, const PerfChartPaint& c);

}  // namespace zuvi::desktopui::audit
