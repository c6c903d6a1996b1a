#include <cmath>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

gui::Color Kit::WorkspaceCanvas() const {
  if (!Dark) return Color("background-primary-default");
  return gui::MixOklab(Color("background-secondary-default"), Color("background-primary-default"),
                       0.38f);
}

gui::El Kit::ScaledUiRoot(gui::Ui& ui, const std::function<void()>& children, float scale) const {
  Apply(ui);
  gui::El root = ui.Column("desktopkit.root");
  root.FontFamily(vadorir::kUiFamily)
      .FontSize(vadorir::Typography("body-regular").Size)
      .TextColor(Color("text-primary"))
      .Background(Color("background-full"));
  if (scale != 1 || std::isnan(scale)) {
    gui::Size w = ui.WindowSize();
    root.Absolute(0, 0).Size(w.w / scale, w.h / scale).TransformOrigin(0, 0).Scale(scale, scale);
  } else {
    root.Width(gui::Pct(100)).Height(gui::Pct(100));
  }
  if (children) root.Children(children);
  return root;
}

gui::El Kit::Surface(gui::Ui& ui, int level) const {
  gui::El el = ui.Column();
  el.MinWidth(0).MinHeight(0).Background(level == 1 ? Color("background-secondary-default")
                                                     : WorkspaceCanvas());
  return el;
}

}  // namespace zuvi::desktopkit
