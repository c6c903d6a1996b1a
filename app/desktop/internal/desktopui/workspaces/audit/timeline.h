// The stage ribbon of the inspector header and the two timelines of its body: one card per stage
// of a copy's trace on a rail of markers, or one card per recorded step of a system trace. A
// stage card opens and closes on a click; muted stages start closed.
//
// Thread safety: UI thread only.
#pragma once

#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/audit/data.h"
#include "app/desktop/internal/desktopui/workspaces/audit/stage_body.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"

namespace zuvi::desktopui::audit {

inline constexpr int64_t kHighlightMs = 900;

// The ribbon's short stage label key and the timeline's label key.
std::string_view RibbonLabel(std::string_view stage);
std::string_view TimelineLabel(std::string_view stage, const TraceSummary& trace);
// "✓", "●", "!", "?", "×" or "·".
std::string_view StageGlyph(std::string_view state);

void StageRibbon(const Draw& d, WorkspaceState& s, const TraceDetail& detail, int64_t now_ms);
void CopyTimeline(const Draw& d, WorkspaceState& s, const TraceDetail& detail, bool narrow,
                  int64_t now_ms, const StageLinks& links);
void SystemTimeline(const Draw& d, WorkspaceState& s, const TraceDetail& detail, bool narrow,
                    int64_t now_ms, const StageLinks& links);

}  // namespace zuvi::desktopui::audit
