// The framework's slider: a focusable element bound to a number between a minimum and a maximum.
// A pointer press and drag set the number from the pointer's horizontal position across the
// element's width (mirrored right to left); Left/Down and Right/Up move one step (swapped right to
// left), Page Down/Page Up the larger of the step and a tenth of the range, Home/End go to the
// ends. Every result lands on min + k * step, never above max, rounded to the decimals of the
// step and of min (0.05 steps give 0.35, not a binary neighbour of it). The element draws
// nothing: the view gives it children (track, fill, thumb) and asks it Changed(), Pressed(),
// Hovered() and FocusVisible().
//
// Thread safety: as Ui (UI thread, inside the view function).
#pragma once

#include "gui/ui.h"

namespace zuvi::gui {

struct SliderOptions {
  double min = 0;
  double max = 1;
  double step = 1;  // 0 or less: 1
  bool disabled = false;
  bool rtl = false;
};

// The number snapped onto the options' grid and clamped to [min, max]; min when max <= min.
double SliderSnap(double value, const SliderOptions& options);
// The value the position x (window coordinates) gives on a slider laid out at `bounds`.
double SliderValueAt(float x, const Rect& bounds, const SliderOptions& options);

El Slider(Ui& ui, double& value, const SliderOptions& options, Key key = {});

}  // namespace zuvi::gui
