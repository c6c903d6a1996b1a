// The visual vocabulary every audit view shares: the palette of surfaces built per frame for the
// mode, the five tones (0 neutral, 1 lime, 2 blue, 3 yellow, 4 rose) with their colours, the tone
// of each stage or step state, and the small derived choices of the trace list (origin tile,
// impact badge, micro bar states, target phase tag).
//
// Thread safety: pure functions; the colour ones read the kit's theme (UI thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/audit/records.h"
#include "gui/color.h"

namespace zuvi::desktopui::audit {

struct Palette {
  gui::Color workspace_bg, card_bg, card_subtle_bg, card_hover_bg, row_hover_bg, pill_bg, inset_bg,
      sep, card_border, row_selected, accent_bar, skip_dot, banner_bg, banner_border, banner_fg;
};

Palette NewPalette(const desktopkit::Kit& kit);

struct ToneColors {
  gui::Color background, text, accent;
};
// Any tone outside 1..4 is neutral.
ToneColors AuditToneColors(const desktopkit::Kit& kit, int tone);

int StageStateTone(std::string_view state);
// As StageStateTone, but "active" is blue as a dot or marker.
int StageMarkerTone(std::string_view state);
gui::Color StageDotColor(const desktopkit::Kit& kit, std::string_view state, const Palette& p);

struct MarkerColors {
  gui::Color fill, ring, glyph;
};
MarkerColors AuditMarkerColors(const desktopkit::Kit& kit, std::string_view state,
                               const Palette& p);

// "channel", "relay", "p2p", the backend ID or "sync".
std::string TargetPhaseTag(const Target& t);
// created_ms when positive, else updated_ms.
int64_t TraceTimeMs(const TraceSummary& t);

struct OriginTile {
  std::string_view icon;
  std::string_view family;  // "orange", "lime", "blue", "rose" or "purple"
};
OriginTile OriginTileSpec(const TraceSummary& t);

struct ImpactBadge {
  std::string_view key;  // the label's message key
  int tone = 0;
};
ImpactBadge ImpactBadgeSpec(std::string_view impact);
// The trace's badge: its impact's, or "读取失败" for a capture whose read failed.
ImpactBadge TraceBadgeSpec(const TraceSummary& t);

// One state per micro bar segment: the six stages, or one for a system trace.
std::vector<std::string> MicroBarStates(const TraceSummary& t);

}  // namespace zuvi::desktopui::audit
