#include "app/desktop/internal/desktopkit/nav_geometry.h"

#include <algorithm>

namespace zuvi::desktopkit {

float SplitLogicalWidth(float window_width, float content_scale) {
  return content_scale > 0 ? window_width / content_scale : window_width;
}

ToolbarMetrics ToolbarLayout(float window_width, float content_scale, float sidebar_width,
                             float leading_host_width, float trailing_host_width) {
  float w = SplitLogicalWidth(window_width, content_scale);
  float a = std::max(0.0f, w - sidebar_width);
  float lead_pad = leading_host_width > 0 ? 8 : 16;
  float trail_pad = trailing_host_width > 0 ? 8 : 16;
  float avail =
      std::max(0.0f, a - lead_pad - trail_pad - leading_host_width - trailing_host_width);
  return ToolbarMetrics{avail, avail < 600, avail < 480, avail < 360};
}

float SplitSidebarWidth(float width, bool has_sidebar, bool has_rail, bool rail_shown) {
  if (!has_sidebar) return 0;
  if (width > 0) return width;
  if (!has_rail) return 250;
  return rail_shown ? 214 : 266;
}

float SplitDrawerWidth(float width, float logical_width, float inset) {
  float w = width > 0 ? width : 436;
  if (logical_width > 0) {
    w = std::min(w, std::max(0.54f * logical_width, 320.0f));
    if (logical_width - 2 * inset > 0) w = std::min(w, logical_width - 2 * inset);
  }
  return w;
}

std::optional<float> ActivityRailActiveY(int primary_count, int secondary_count, RailActive active,
                                         bool transfer_visible, float rail_height) {
  if (active.index < 0) return std::nullopt;
  if (active.primary) return 8.0f + 50.0f * float(active.index);
  if (rail_height <= 0) return std::nullopt;
  float a = transfer_visible ? 50 : 0;
  float p = float(primary_count), s = float(secondary_count);
  float top = 8 + 44 * p + 6 * std::max(p - 1, 0.0f) + 6 + 8 + 6;
  float bottom = rail_height - 10 - (44 * s + a + 6 * std::max(s - 1, 0.0f));
  return std::max(top, bottom) + a + 50.0f * float(active.index);
}

std::optional<StripMarker> ActivityRailStripMarker(int primary_count, int secondary_count,
                                                   int active, bool transfer_shown,
                                                   float strip_width) {
  int n = primary_count + secondary_count;
  if (active < 0 || strip_width <= 0 || n < 1) return std::nullopt;
  float l = transfer_shown ? 44 : 0;
  float u = std::max(0.0f, strip_width - 16 - l - 4 * float(std::max(n - 1, 0))) / float(n);
  float x = 8 + float(active) * (u + 4);
  if (active >= primary_count) x += l;
  return StripMarker{x, u};
}

std::optional<FramePath> WorkspaceFramePath(float x, float y, float width, float height,
                                            float radius) {
  if (width <= 0 || height <= 0) return std::nullopt;
  float r = std::max(0.0f, std::min({width, height, radius}) - 0.5f);
  float k = 0.5522848f * r;
  FramePath p;
  p.start = {x + 0.5f, y + height};
  p.corner_start = {x + 0.5f, y + 0.5f + r};
  p.curve = r > 0;
  p.c1 = {x + 0.5f, y + 0.5f + r - k};
  p.c2 = {x + 0.5f + r - k, y + 0.5f};
  p.corner_end = {x + 0.5f + r, y + 0.5f};
  p.end = {x + width, y + 0.5f};
  return p;
}

}  // namespace zuvi::desktopkit
