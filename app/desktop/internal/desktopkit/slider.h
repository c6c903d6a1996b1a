// The desktop kit's sliders: the full slider (the base kit's, label hidden) and the compact
// 74-pixel slider with a thin track, no bubble and no focus ring. Both are the framework's slider
// element bound to a caller-owned number; ask the returned element Changed().
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <string>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

struct SliderProps {
  std::string Label;  // accessible name
  double Min = 0, Max = 1;
  double Step = 0;  // 0 or less: (Max - Min) / 100
  bool ValueHidden = false;
  bool Compact = false;
};

gui::El Slider(const Kit& kit, gui::Ui& ui, double* value, const SliderProps& props);
gui::El CompactSlider(const Kit& kit, gui::Ui& ui, double* value, const SliderProps& props,
                      double step);

}  // namespace zuvi::desktopkit
