// The background section of the performance page: what the program's own processes cost while
// no main window was open. A header with the shown window's status, period and samples, the
// toggle between the range's summary and the latest session, the timeline of sessions on a
// hatched track (click a block to select its session), and below it the statistics and process
// lists of the shown window.
//
// Thread safety: UI thread; the pure helpers anywhere (the range reads the process's zone only
// through the labels).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"

namespace zuvi::desktopui::audit {

struct BackgroundStatus {
  std::string_view text;  // message key
  std::string_view tone;  // "summary", "interrupted", "active" or "completed"
};
// Before the background answer only "active" and "completed" are told apart.
BackgroundStatus BackgroundStatusDisplay(bool loaded, std::string_view status);

// The session that started last. The service lists sessions newest first, so the list's order
// does not say which one that is; of equal starts the later in the list wins.
const BackgroundWindow* LatestBackgroundSession(std::span<const BackgroundWindow> sessions);

struct TimelineRange {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};
// The sessions' extent widened to the page's range (the custom range, or the span of the
// chart's timestamps); at least a minute long. Normalises s.window.
TimelineRange PerfTimelineRange(PerfState& s, std::span<const BackgroundWindow> sessions);

struct BlockGeometry {
  float left = 0;
  float width = 0;
};
// A session's block on a track of the given width: at least 10 wide, pushed left to end at the
// right edge.
BlockGeometry SessionBlockGeometry(const BackgroundWindow& w, int64_t start_ms, double span_ms,
                                   float track_width);

// The section; fallback is the plugin answer's background window (may be null), gui_memory its
// total memory with the main window.
void PerfBackgroundView(const Draw& d, PerfState& s, const BackgroundWindow* fallback,
                        uint64_t gui_memory, float width);

}  // namespace zuvi::desktopui::audit
