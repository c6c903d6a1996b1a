// Geometry of the navigation and panel components, as pure functions of their inputs: the
// toolbar's width budget, the split view's sidebar and drawer widths, the activity rail's marker
// positions and the workspace frame's hairline path.
//
// Thread safety: pure functions; call from any thread.
#pragma once

#include <optional>
#include <vector>

#include "gui/geometry.h"

namespace zuvi::desktopkit {

// The width left for the middle of the toolbar row and its breakpoints.
struct ToolbarMetrics {
  float AvailWidth = 0;
  bool Compact = false;      // AvailWidth below 600
  bool Narrow = false;       // below 480
  bool UltraNarrow = false;  // below 360
  friend bool operator==(const ToolbarMetrics&, const ToolbarMetrics&) = default;
};

// window_width: the window's logical width (0 when no frame is being built); content_scale above
// 0 divides it. The toolbar's own paddings are 8 beside host controls and 16 otherwise.
ToolbarMetrics ToolbarLayout(float window_width, float content_scale, float sidebar_width,
                             float leading_host_width, float trailing_host_width);

// The logical width all split-view breakpoints use.
float SplitLogicalWidth(float window_width, float content_scale);

// The sidebar width m of the split view: the given width when above 0, else 250 without a rail,
// 266 with the rail hidden and 214 with it shown; 0 without a sidebar.
float SplitSidebarWidth(float width, bool has_sidebar, bool has_rail, bool rail_shown);

// The drawer width: `width` (436 when not above 0) clamped to max(0.54 W, 320) and then to the
// window less both insets, for a logical window width W above 0.
float SplitDrawerWidth(float width, float logical_width, float inset);

// Where the vertical activity rail's marker sits (its top offset), from the item counts, the
// active item and the rail's height in the last layout. Not found: no marker.
struct RailActive {
  bool primary = false;  // the active item is in the primary group
  int index = -1;        // its index in its group; -1: no active item
};
std::optional<float> ActivityRailActiveY(int primary_count, int secondary_count, RailActive active,
                                         bool transfer_visible, float rail_height);

// The strip form's marker: its horizontal offset and width, for the active index t over all
// primary then secondary items, the strip's last laid-out width and the transfer entry's space.
struct StripMarker {
  float x = 0;
  float width = 0;
  friend bool operator==(const StripMarker&, const StripMarker&) = default;
};
std::optional<StripMarker> ActivityRailStripMarker(int primary_count, int secondary_count,
                                                   int active, bool transfer_shown,
                                                   float strip_width);

// The hairline around the workspace panel: up the leading edge, round the top-leading corner and
// along the top, on pixel centres. Empty when the box has no area.
struct FramePath {
  gui::Point start, corner_start;
  bool curve = false;
  gui::Point c1, c2, corner_end;
  gui::Point end;
};
std::optional<FramePath> WorkspaceFramePath(float x, float y, float width, float height,
                                            float radius);

}  // namespace zuvi::desktopkit
