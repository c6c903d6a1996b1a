#include "app/desktop/internal/desktopkit/slider.h"

#include <algorithm>

#include "app/desktop/vadorir/color_theme.h"
#include "gui/slider.h"

namespace zuvi::desktopkit {

gui::El Slider(const Kit& kit, gui::Ui& ui, double* value, const SliderProps& p) {
  double step = p.Step > 0 ? p.Step : (p.Max - p.Min) / 100;
  if (p.Compact) return CompactSlider(kit, ui, value, p, step);
  vadorir::SliderSpec spec;
  spec.Label = p.Label;
  spec.Min = p.Min;
  spec.Max = p.Max;
  spec.Step = step;
  spec.LabelHidden = true;
  spec.ValueHidden = p.ValueHidden;
  return kit.Base().Slider(ui, value, spec);
}

gui::El CompactSlider(const Kit& kit, gui::Ui& ui, double* value, const SliderProps& p,
                      double step) {
  if (value == nullptr) vadorir::Fatal("desktopkit: Slider requires Value");
  gui::El slider = gui::Slider(ui, *value, gui::SliderOptions{p.Min, p.Max, step}, "slider");
  slider.FocusRingOff().Height(28).Width(74).Padding(0).AccessibleName(p.Label);
  bool pressed = slider.Pressed();
  bool hovered = slider.Hovered();
  float f = p.Min < p.Max ? float(std::clamp((*value - p.Min) / (p.Max - p.Min), 0.0, 1.0)) : 0;
  slider.Children([&] {
    ui.Box("track").Absolute(0, 12, 0).Height(4).Radius(2).PassThrough().Background(
        kit.Color(hovered ? "control-track-off-hover" : "control-track-off"));
    ui.Box("fill").Absolute(0, 12).Width(gui::Pct(f * 100)).Height(4).Radius(2).PassThrough()
        .Background(kit.Color("accent-500"));
    gui::El thumb = ui.Box("thumb");
    thumb.Absolute(gui::Pct(f * 100), 7).Translate(-7, 0).Size(14, 14).Radius(7).PassThrough();
    thumb.Background(kit.Color("control-indicator-background"));
    thumb.Border(1.5f, kit.Color("accent-500"));
    thumb.Shadow(gui::Shadow{0, 1, 3, 0, kit.Color("toggle-shadow")});
    if (pressed) {
      thumb.Shadow(gui::Shadow{0, 2, 6, 0, vadorir::AlphaScaled(kit.Color("accent-500"), 0.32f)});
    }
  });
  return slider;
}

}  // namespace zuvi::desktopkit
