#include "app/desktop/internal/desktopui/workspaces/audit/perf_chart.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_format.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_paint_key.h"
#include "gui/painter.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr float kPlotLeft = 38, kPlotRight = 12, kPlotTop = 10, kPlotBottom = 22;
constexpr float kCrosshairDash[] = {3, 3};

PerfChartSeries SeriesOf(const PerfSeries& p, const PerfMetaMap& meta, std::vector<double> values) {
  PerfChartSeries s{.id = p.id, .values = std::move(values)};
  if (auto it = meta.find(p.id); it != meta.end()) {
    s.name = it->second.name;
    s.color = it->second.color;
  }
  return s;
}

bool Flag(const std::vector<bool>& gaps, size_t i) { return i < gaps.size() && gaps[i]; }
bool AnyFlag(const std::vector<bool>& gaps) {
  return std::find(gaps.begin(), gaps.end(), true) != gaps.end();
}

// A 1-pixel line through the middle of a pixel row or column covers it instead of smearing
// over two.
float Crisp(float v) { return std::floor(v) + 0.5f; }

void Dot(gui::Painter& p, float x, float y, gui::Color c) {
  p.Arc(x, y, 3, 0, 2 * std::numbers::pi_v<float>).Close();
  p.Fill(c);
}

// Maps samples onto the plot.
struct Plot {
  gui::Rect r;
  const PerfChartPaint& c;
  PerfTimeAxis axis = PerfTimeAxisOf(c.timestamps);

  float X(size_t i) const {
    return r.x + static_cast<float>(PerfTimeFraction(axis, c.timestamps, i)) * r.w;
  }
  float Y(double v) const { return r.Bottom() - static_cast<float>(v / c.y_max) * r.h; }
};

void PaintAxes(gui::Painter& p, gui::Size box, const Plot& plot) {
  for (int i = 0; i < 4; ++i) {
    float y = Crisp(plot.r.y + plot.r.h / 3 * static_cast<float>(i));
    p.MoveTo(plot.r.x, y).LineTo(box.w - kPlotRight, y);
    p.Stroke({.width = 1, .color = plot.c.grid});
  }
}

// The step line's path: a sample holds its value until the next; gaps lift the pen.
void StepPath(gui::Painter& p, const Plot& plot, const PerfChartSeries& s, size_t count) {
  bool pen = false;
  for (size_t i = 0; i < count; ++i) {
    if (Flag(plot.c.gaps, i)) {
      pen = false;
      continue;
    }
    if (!pen) {
      p.MoveTo(plot.X(i), plot.Y(s.values[i]));
      pen = true;
      continue;
    }
    p.LineTo(plot.X(i), plot.Y(s.values[i - 1])).LineTo(plot.X(i), plot.Y(s.values[i]));
  }
}

void PaintArea(gui::Painter& p, const Plot& plot, const PerfChartSeries& s, size_t count) {
  float top = plot.Y(s.values[0]);
  p.MoveTo(plot.r.x, top);
  for (size_t i = 1; i < count; ++i) {
    p.LineTo(plot.X(i), plot.Y(s.values[i - 1])).LineTo(plot.X(i), plot.Y(s.values[i]));
    top = std::min(top, plot.Y(s.values[i]));
  }
  p.LineTo(plot.X(count - 1), plot.r.Bottom()).LineTo(plot.r.x, plot.r.Bottom()).Close();
  p.FillVerticalGradient(top, WithOpacity(s.color, 0.22), plot.r.Bottom(),
                         WithOpacity(s.color, 0.02));
}

void PaintSeries(gui::Painter& p, const Plot& plot) {
  const PerfChartPaint& c = plot.c;
  bool any_gap = AnyFlag(c.gaps);
  for (const PerfChartSeries& s : c.series) {
    size_t count = std::min(c.timestamps.size(), s.values.size());
    if (count == 0) continue;
    bool dimmed = !c.focused.empty() && c.focused != s.id;
    bool focused = !c.focused.empty() && c.focused == s.id;
    gui::StrokeStyle line{.width = focused ? 2.4f : 1.7f,
                          .color = dimmed ? WithOpacity(s.color, 0.18) : s.color,
                          .round_caps = true,
                          .round_joins = true};
    if (c.aggregated) {
      // One path of all stems: a thousand buckets stroke as one operation.
      for (size_t i = 0; i < count; ++i) {
        if (s.values[i] <= 0 || Flag(c.gaps, i)) continue;
        p.MoveTo(plot.X(i), plot.r.Bottom()).LineTo(plot.X(i), plot.Y(s.values[i]));
      }
      p.Stroke(line);
      continue;
    }
    if (count == 1) {
      if (!Flag(c.gaps, 0)) Dot(p, plot.r.x, plot.Y(s.values[0]), line.color);
      continue;
    }
    if (!any_gap && (focused || c.series.size() == 1)) PaintArea(p, plot, s, count);
    StepPath(p, plot, s, count);
    p.Stroke(line);
  }
}

bool Hovering(const PerfChartPaint& c) {
  return c.hover >= 0 && static_cast<size_t>(c.hover) < c.timestamps.size();
}

// left: how far right of the chart box the painter's origin sits.
void PaintCrosshair(gui::Painter& p, const Plot& plot, float left) {
  const PerfChartPaint& c = plot.c;
  if (!Hovering(c)) return;
  auto i = static_cast<size_t>(c.hover);
  float x = plot.X(i);  // 0 along the plot when there are fewer than 2 samples
  p.MoveTo(Crisp(x) - left, plot.r.y).LineTo(Crisp(x) - left, plot.r.Bottom());
  p.Stroke({.width = 1, .color = c.crosshair, .dashes = kCrosshairDash});
  if (Flag(c.gaps, i)) return;
  for (const PerfChartSeries& s : c.series) {
    if (!c.focused.empty() && c.focused != s.id) continue;
    if (i < s.values.size()) Dot(p, x - left, plot.Y(s.values[i]), s.color);
  }
}

}  // namespace

std::vector<PerfChartSeries> PerfCPUChartSeries(const PerfResult& r, const PerfMetaMap& meta) {
  std::vector<const PerfSeries*> sorted;
  for (const PerfSeries& p : r.plugins) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(), [](const PerfSeries* a, const PerfSeries* b) {
    if (a->avg_cpu_percent != b->avg_cpu_percent) return a->avg_cpu_percent > b->avg_cpu_percent;
    return a->id < b->id;
  });
  if (sorted.size() > 5) sorted.resize(5);
  std::vector<PerfChartSeries> out;
  for (const PerfSeries* p : sorted) out.push_back(SeriesOf(*p, meta, p->cpu_series));
  return out;
}

std::vector<PerfChartSeries> PerfMemoryChartSeries(const PerfResult& r, const PerfMetaMap& meta) {
  std::vector<PerfChartSeries> out;
  for (const PerfSeries& p : r.plugins) {
    if (p.memory_supported) out.push_back(SeriesOf(p, meta, BytesSeriesToMB(p.memory_series)));
  }
  return out;
}

const std::vector<bool>& PerfMemoryGaps(const PerfResult& r) {
  bool own = !r.memory_chart_gaps.empty() && r.memory_chart_gaps.size() == r.timestamps_ms.size();
  return own ? r.memory_chart_gaps : r.chart_gaps;
}

double PerfChartYMax(std::span<const PerfChartSeries> series) {
  double top = 1.0;
  for (const PerfChartSeries& s : series) {
    for (double v : s.values) top = std::max(top, v);
  }
  return top * 1.15;
}

std::optional<gui::Rect> PerfPlotRect(gui::Size box) {
  gui::Rect r{kPlotLeft, kPlotTop, box.w - kPlotLeft - kPlotRight, box.h - kPlotTop - kPlotBottom};
  if (r.w <= 10 || r.h <= 10) return std::nullopt;
  return r;
}

std::vector<std::string> PerfAxisValueLabels(double y_max, std::string_view unit) {
  std::vector<std::string> out;
  for (int i = 0; i < 4; ++i) {
    double v = (1 - i / 3.0) * y_max;
    out.push_back(unit == "%" ? fmt::format("{:.1f}", v) : fmt::format("{:.0f}", std::round(v)));
  }
  return out;
}

std::vector<PerfTimeLabel> PerfTimeLabels(std::span<const int64_t> ts, const PerfTimeAxis& axis,
                                          std::string_view window) {
  std::vector<PerfTimeLabel> out;
  if (ts.empty()) return out;
  size_t n = ts.size() >= 4 ? 4 : ts.size() >= 2 ? 2 : 1;
  bool by_time = axis.ordered && axis.span > 0;
  if (axis.ordered && axis.span <= 0) n = 1;
  for (size_t i = 0; i < n; ++i) {
    double r = n == 1 ? 0 : static_cast<double>(i) / static_cast<double>(n - 1);
    PerfTimeLabel l;
    if (by_time) {
      l.text = FormatPerfTimeLabel(ts[0] + static_cast<int64_t>(axis.span * r), window);
      l.fraction = r;
    } else {
      auto k = static_cast<size_t>(std::round(r * static_cast<double>(ts.size() - 1)));
      l.text = FormatPerfTimeLabel(ts[k], window);
      l.fraction = PerfTimeFraction(axis, ts, k);
    }
    l.shift = i == 0 ? 0 : i + 1 == n ? 30 : 14;
    out.push_back(std::move(l));
  }
  return out;
}

int PerfChartHoverBucket(std::span<const int64_t> ts, const PerfTimeAxis& axis, float pointer_x,
                         float box_width) {
  float usable = box_width - (kPlotLeft + kPlotRight);
  if (ts.empty() || usable <= 10) return -1;
  if (ts.size() == 1) return 0;
  double f = std::clamp(static_cast<double>(pointer_x - kPlotLeft) / usable, 0.0, 1.0);
  if (axis.ordered && axis.span > 0) {
    double limit = axis.span * f;
    auto first = static_cast<double>(ts[0]);
    auto past = std::upper_bound(ts.begin(), ts.end(), limit, [first](double lim, int64_t t) {
      return lim < static_cast<double>(t) - first;
    });
    return std::max(0, static_cast<int>(past - ts.begin()) - 1);
  }
  auto last = static_cast<int>(ts.size() - 1);
  return std::min(last, static_cast<int>(f * last));
}

std::vector<PerfTipRow> PerfTipRows(std::span<const PerfChartSeries> series, size_t index) {
  std::vector<PerfTipRow> rows;
  for (const PerfChartSeries& s : series) {
    if (index < s.values.size()) rows.push_back({s.name, s.color, s.values[index]});
  }
  std::sort(rows.begin(), rows.end(), [](const PerfTipRow& a, const PerfTipRow& b) {
    if (a.val != b.val) return a.val > b.val;
    return a.name < b.name;
  });
  return rows;
}

float PerfTooltipLeft(float pointer_x, float box_width) {
  float left = pointer_x + 12;
  if (left + kPerfTooltipWidth > box_width - 6) left = pointer_x - kPerfTooltipWidth - 12;
  return std::max(left, 6.0f);
}

void PaintPerfMultiChart(gui::Painter& p, gui::Size box, const PerfChartPaint& c) {
  PaintPerfChartLayer(p, box, c);
  PaintPerfCrosshair(p, box, c, 0);
}

void PaintPerfChartLayer(gui::Painter& p, gui::Size box, const PerfChartPaint& c) {
  std::optional<gui::Rect> r = PerfPlotRect(box);
  if (!r) return;
  Plot plot{*r, c};
  PaintAxes(p, box, plot);
  PaintSeries(p, plot);
}

uint64_t PerfChartLayerKey(const PerfChartPaint& c) {
  PerfPaintKey key;
  key.Add(static_cast<uint64_t>(c.series.size()));
  for (const PerfChartSeries& s : c.series) key.Add(s.id).Add(s.color).Add(s.values);
  key.Add(c.timestamps).Add(c.gaps).Add(c.focused).AddFlag(c.aggregated).Add(c.y_max);
  return key.Add(c.grid).value();
}

std::optional<float> PerfCrosshairX(gui::Size box, const PerfChartPaint& c) {
  std::optional<gui::Rect> r = PerfPlotRect(box);
  if (!r || !Hovering(c)) return std::nullopt;
  return Plot{*r, c}.X(static_cast<size_t>(c.hover));
}

void PaintPerfCrosshair(gui::Painter& p, gui::Size box, const PerfChartPaint& c, float left) {
  std::optional<gui::Rect> r = PerfPlotRect(box);
  if (!r) return;
  PaintCrosshair(p, Plot{*r, c}, left);
}

uint64_t PerfCrosshairKey(gui::Size box, const PerfChartPaint& c) {
  PerfPaintKey key;
  key.Add(PerfChartLayerKey(c)).Add(static_cast<int64_t>(c.hover)).Add(c.crosshair);
  return key.Add(static_cast<double>(box.w)).Add(static_cast<double>(box.h)).value();
}

}  // namespace zuvi::desktopui::audit
