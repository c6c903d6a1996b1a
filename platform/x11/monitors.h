// The monitors of an X screen (RandR) and the desktop's work area (_NET_WORKAREA).
//
// Monitors come from RandR 1.5's monitor list; a server without it gives one monitor covering the
// whole screen. The work area is what the window manager leaves free of panels on the current
// desktop; each monitor's work area is its bounds cut down to that area (or its bounds when no
// manager publishes one, or the cut leaves nothing).
//
// Thread safety: as Connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/windows.h"

namespace zuvi::platform::x11 {

struct Monitor {
  uint64_t id = 0;  // the monitor's name atom (RandR), or 1 for the whole screen
  std::string name;
  ScreenRect bounds;     // physical pixels
  ScreenRect work_area;  // bounds less the manager's panels
  bool primary = false;
  int64_t width_mm = 0, height_mm = 0;  // 0 when the server does not say
};

std::vector<Monitor> Monitors(Connection& c);
// The current desktop's work area, or none without a manager that publishes one.
std::optional<ScreenRect> WorkArea(Connection& c);
// bounds cut down to area; bounds itself when they do not meet.
ScreenRect Intersect(const ScreenRect& bounds, const ScreenRect& area);

}  // namespace zuvi::platform::x11
