// The trend row of the performance page: a CPU and a memory chart card, each with its header,
// a legend whose chips focus one series (shared with the table), the aggregation and gap notes,
// and the chart with its labels, hover crosshair and tooltip.
//
// Thread safety: UI thread.
#pragma once

#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"

namespace zuvi::desktopui::audit {

// s.focused_series is read and changed by legend clicks.
void PerfTrendRow(const Draw& d, PerfState& s, const PerfMetaMap& meta, float width,
                  const PerfResult& r);

}  // namespace zuvi::desktopui::audit
