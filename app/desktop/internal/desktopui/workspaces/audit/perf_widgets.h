// The small drawing pieces of the performance page: the opacity factor, the time axis, megabyte
// series, the plugin tile, the runtime, status and count pills, the sparkline, the gauge track
// and the range bar.
//
// Thread safety: UI thread (they draw into the frame being built); the pure helpers anywhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"
#include "gui/color.h"

namespace zuvi::desktopui::audit {

// c with its alpha multiplied by f, rounded half up and clamped.
gui::Color WithOpacity(gui::Color c, double f);

struct PerfTimeAxis {
  bool ordered = true;
  double span = 0;
};
PerfTimeAxis PerfTimeAxisOf(std::span<const int64_t> ts);
// Where sample i sits on the axis, 0..1.
double PerfTimeFraction(const PerfTimeAxis& axis, std::span<const int64_t> ts, size_t i);

// Bytes as megabytes rounded to one decimal, halves away from zero.
std::vector<double> BytesSeriesToMB(std::span<const uint64_t> bytes);
// bytes / 2^20.
double ToMB(uint64_t bytes);
// The memory basis the page's figures are measured in, translated.
std::string PerfMemoryBasisLabel(const ViewState& v);

gui::El PerfPluginTile(const Draw& d, float size, const PerfSeriesMeta& meta, gui::Key key);
gui::El PerfRuntimePill(const Draw& d, std::string_view runtime, gui::Key key);
// Tones "ok"/"completed", "warn"/"interrupted", "active", anything else neutral.
gui::El PerfStatusPill(const Draw& d, std::string_view text, std::string_view tone, gui::Key key);
gui::El PerfCountPill(const Draw& d, int64_t count, gui::Key key);

struct SparklineProps {
  std::vector<double> values;
  std::vector<int64_t> timestamps;
  std::vector<bool> gaps;
  bool aggregated = false;
  bool fill = false;
  float width = 0, height = 0;
  gui::Color line, placeholder;
};
gui::El PerfSparkline(const Draw& d, SparklineProps props, gui::Key key);
gui::El PerfGaugeTrack(const Draw& d, double fraction, gui::Color track, gui::Color fill,
                       gui::Key key);
gui::El PerfRangeBar(const Draw& d, double average, double peak, gui::Color color, gui::Key key);
// A 10 x 6 swatch of the colour and its text.
gui::El PerfSwatchLegend(const Draw& d, std::string_view text, gui::Color color, gui::Key key);

}  // namespace zuvi::desktopui::audit
