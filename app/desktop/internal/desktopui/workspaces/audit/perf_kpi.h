// The row of four key-figure cards of the performance page: total CPU, total memory, and the
// plugins or processes with the highest CPU and memory use, averages for a custom range that has
// ended.
//
// Thread safety: UI thread.
#pragma once

#include <cstdint>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"

namespace zuvi::desktopui::audit {

void PerfKPIRow(const Draw& d, const PerfMetaMap& meta, float width, const PerfResult& r,
                bool past);

}  // namespace zuvi::desktopui::audit
