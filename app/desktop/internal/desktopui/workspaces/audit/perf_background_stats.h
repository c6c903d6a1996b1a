// What the background section tells of one window: four statistic cards with gauges, the
// composition of the resident processes' average CPU and memory, the resident process rows and
// the cards of processes that only ran on demand.
//
// Thread safety: UI thread; the pure helpers anywhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"

namespace zuvi::desktopui::audit {

// The program's own processes keep fixed colour slots; the others take their position.
int PerfBackgroundSlot(int position, std::string_view id);
PerfSeriesMeta PerfBackgroundMeta(const Draw& d, int position, const BackgroundProcess& p);

// The figures of the statistic cards.
struct BackgroundStatFigures {
  bool memory = false;  // memory data present
  double avg_mb = 0, peak_mb = 0;
  double mem_avg_gauge = 0, mem_peak_gauge = 0;  // full at the peak, and at 120 MB
  double cpu_avg_gauge = 0, cpu_peak_gauge = 0;  // full at the peak, and at 25 %
  int64_t cpu_share = 0;                         // average as a percentage of the peak
  bool saving = false;      // the main window's memory is more than 1 MB above the average
  double memory_delta = 0;  // the saving, or the swing from average to peak
};
BackgroundStatFigures BackgroundStats(const BackgroundWindow& w, uint64_t gui_memory);

// The full-bar values of both process lists: at least 10 % and 50 MB.
struct BackgroundScales {
  double cpu = 10;
  double memory_mb = 50;
};
BackgroundScales BackgroundScalesOf(const BackgroundWindow& w);

void PerfBackgroundStats(const Draw& d, const BackgroundWindow& w, uint64_t gui_memory,
                         float width);
void PerfBackgroundComposition(const Draw& d, const BackgroundWindow& w, float width);
void PerfBackgroundProcessList(const Draw& d, const BackgroundWindow& w, float width);
void PerfBackgroundOnDemandList(const Draw& d, const BackgroundWindow& w, float width);

}  // namespace zuvi::desktopui::audit
