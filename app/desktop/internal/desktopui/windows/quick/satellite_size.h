// Sizes and anchors of the panel's two satellites: the detail satellite beside the panel (action
// menu, multi-select queue or preview) and the suggestion flyout over the search field. Exact
// text sizes exist only while a window draws (PanelState::measure_text); elsewhere they are
// estimated, and the detail satellite keeps its last measured size under a key of everything it
// depends on, so that it does not jump to an estimate between frames.
//
// All sizes are logical pixels at the window scale s = 1 + window_zoom/10 and the text scale
// t = 1 + text_zoom/10 (single precision).
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/desktop/internal/desktopui/windows/quick/state.h"

namespace zuvi::desktopui::quickpanel {

// Texts beyond these are never measured: the satellite takes its maximum height.
inline constexpr size_t kMeasureMaxChars = 12'000;
inline constexpr int kMeasureMaxLineBreaks = 80;

float WindowScale(const PanelState& s);
float TextScale(const PanelState& s);

// Wrapped height from glyph-width estimates: CJK and full-width glyphs a full size wide, others
// 0.6 of it; 1.45 × size per line.
double EstimateWrappedTextHeight(std::string_view text, double width, double size);
// Measured when a window draws (falls back to the estimate); fallback for texts too long to
// measure.
double MeasureTextHeight(const PanelState& s, std::string_view text, std::string_view family,
                         int weight, double width, double size, double fallback);
double MeasureSingleLineWidth(const PanelState& s, std::string_view text, double size);
// Rows the merge separator chips take within max_row_width.
int MeasureSeparatorChipRows(const PanelState& s, double max_row_width, float t);
// The merge-and-paste button's label for count ticked entries (translated).
std::string MultiPasteLabel(const PanelState& s, int count);
// Rows (1 to 3) the multi-select footer's three buttons take within available for count ticks.
int MultiFooterActionRows(const PanelState& s, int count, double available, float t);

std::pair<int, int> SuggestionFlyoutSize(PanelState& s);
PanelRect SuggestionAnchorBounds(const PanelState& s, int panel_width, int flyout_width);

PanelRect SatelliteAnchorBounds(const PanelState& s, int panel_width, int panel_height);
SatelliteSizeKey SatelliteSizeKeyOf(const PanelState& s);
std::pair<int, int> ComputeSatelliteSize(const PanelState& s, int hmin, int hmax, float scale);
int MultiSatelliteHeight(const PanelState& s, int width, int hmin, int hmax, float t);
// The detail satellite's size; caches a measured one.
std::pair<int, int> SatelliteSize(PanelState& s);

}  // namespace zuvi::desktopui::quickpanel
