// What a view asks of a window when it opens one: title, size, placement, frame, transparency,
// resizing, minimum size, stacking and initial visibility. Both hosts take it; only the SDL host
// maps it onto a real window, the headless host keeps it as a record tests can inspect.
//
// Thread safety: a plain value; no shared state.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "gui/geometry.h"

namespace zuvi::gui {

// A rectangle of an input region, in the window's logical pixels.
struct RegionRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const RegionRect&) const = default;
};

// A point on the desktop in the display's own pixels (not scaled by the window's scale).
struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct WindowDesc {
  std::string title = "zuvi";
  gui::Size size{800, 600};             // logical pixels
  std::optional<ScreenPoint> position;  // top-left corner; none centres the window
  bool frameless = false;               // no system frame or title bar
  bool transparent = false;             // per-pixel alpha: the window's clear colour shows through
  // Not resizable: one size, which the window manager is told (minimum = maximum), and no full
  // screen either (a window manager that puts the window there is asked to take it out again).
  bool resizable = true;
  gui::Size min_size{0, 0};  // logical pixels; the size never goes below it
  bool always_on_top = false;
  bool hidden = false;  // opens without being shown
  // A floating panel: never takes the keyboard focus (not when shown, not when clicked), has no
  // taskbar or pager entry, and is shown without being activated.
  bool panel = false;
};

// The size a window with this minimum may take.
inline gui::Size ClampToMinSize(gui::Size size, gui::Size min_size) {
  return gui::Size{std::max(size.w, min_size.w), std::max(size.h, min_size.h)};
}

}  // namespace zuvi::gui
