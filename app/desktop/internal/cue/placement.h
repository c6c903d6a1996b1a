// Where the cue window goes and which part of it takes the pointer: bottom centre of the primary
// display's work area, and the stadium of the laid-out pill as whole-pixel rows.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <vector>

#include "gui/window_desc.h"

namespace zuvi::cue {

struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};

// The window's top-left corner for a window of width window_w (height 100): centred on the work
// area (the bounds when the work area is empty, (0, 0) when both are), 6 above its bottom and
// never less than 8 below its top.
gui::ScreenPoint BottomCentre(std::optional<Area> work_area, std::optional<Area> bounds,
                              int window_w);

// The cue window for a pill whose width estimate is pill_w, with stage the room around the
// 44-high pill (PillStage): the frame of pill_w + 64 by 100 that BottomCentre places, which holds
// the pill 32 from its left and 14 from its top, grown to the stage with the pill kept in its place
// on the screen.
struct WindowSize {
  int w = 0, h = 0;
  bool operator==(const WindowSize&) const = default;
};
WindowSize CueWindowSize(int pill_w, const gui::Insets& stage);
gui::ScreenPoint CueWindowOrigin(std::optional<Area> work_area, std::optional<Area> bounds,
                                 int pill_w, const gui::Insets& stage);

// The rows of the stadium (a rectangle with half-circle ends) inscribed in the pill's rectangle,
// from ceil(y) up to floor(y + h); neighbouring rows of the same extent merge.
std::vector<gui::RegionRect> PillInputRegion(float x, float y, float w, float h);

}  // namespace zuvi::cue
