// The ranking table of the performance page: every plugin and process with its tile, process
// line, runtime, CPU and memory with range bars and a CPU sparkline; the column headers sort,
// a row click focuses the series.
//
// Thread safety: UI thread; PerfSortPlugins anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"

namespace zuvi::desktopui::audit {

inline constexpr double kPerfMinCPUScale = 5.0;
inline constexpr double kPerfMinMemoryScale = 41943040.0;  // 40 MiB

// The column, "cpu" written back unless it is "cpu", "mem", "cpuPeak" or "memPeak".
std::string PerfSortColumn(PerfState& s);
// A sorted copy: by the column's key, ties by ID ascending in both directions.
std::vector<PerfSeries> PerfSortPlugins(const std::vector<PerfSeries>& rows, std::string_view col,
                                        bool ascending);
struct PerfScales {
  double cpu = kPerfMinCPUScale;
  double memory = kPerfMinMemoryScale;
};
PerfScales PerfScalesOf(const std::vector<PerfSeries>& rows);
// The line under a row's name: the ID, with the PID or "已退出".
std::string PerfProcessLine(const ViewState& v, const PerfSeries& s);

void PerfTable(const Draw& d, PerfState& s, const PerfMetaMap& meta, const PerfResult& r);

}  // namespace zuvi::desktopui::audit
