#include "app/desktop/internal/desktopui/windows/quick/image_preview.h"

#include <algorithm>

#include "app/desktop/internal/desktopkit/loading.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"

namespace zuvi::desktopui::quickpanel {

std::pair<double, double> ClampImagePan(double x, double y, double image_w, double image_h,
                                        double view_w, double view_h) {
  const double lim_x = std::max(0.0, (image_w - view_w) / 2);
  const double lim_y = std::max(0.0, (image_h - view_h) / 2);
  return {std::clamp(x, -lim_x, lim_x), std::clamp(y, -lim_y, lim_y)};
}

void ImagePreview(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, const PanelEntry& e) {
  // Every entry starts fitted and centred.
  if (s.image_id != e.id) {
    s.image_id = e.id;
    s.actual_size = false;
    s.image_pan_x = s.image_pan_y = 0;
    s.image_dragging = false;
  }
  const bool can_actual = CanShowActualSize(s, e);
  if (!can_actual) s.actual_size = s.image_dragging = false;
  std::shared_ptr<const gui::Image> bitmap = ImageBitmap(s, e);
  auto [iw, ih] = ImageSize(s, e);

  gui::El view = ui.Column("img-preview");
  view.Grow(1).MinHeight(0).Clip().Background(kit.Color("background-secondary-default"));
  view.AccessibleName(e.title);
  // Holding the press (a drag) needs an element that can hold it; the satellite never takes the
  // keyboard focus, so the search field keeps it.
  view.Focusable(true);
  const gui::Rect box = view.Bounds().value_or(gui::Rect{});
  if (bitmap) {
    if (view.DoubleClicked() && can_actual) {
      ToggleImageActualSize(s);
    } else if (s.actual_size && view.PointerHeld()) {
      const gui::Point p = ui.PointerPosition();
      if (!s.image_dragging) {
        s.image_dragging = true;
        s.image_drag_x = p.x;
        s.image_drag_y = p.y;
        s.image_pan_start_x = s.image_pan_x;
        s.image_pan_start_y = s.image_pan_y;
      } else {
        auto [x, y] =
            ClampImagePan(s.image_pan_start_x + (p.x - s.image_drag_x),
                          s.image_pan_start_y + (p.y - s.image_drag_y), iw, ih, box.w, box.h);
        if (x != s.image_pan_x || y != s.image_pan_y) {
          s.image_pan_x = x;
          s.image_pan_y = y;
          Update(s);
        }
      }
    } else {
      s.image_dragging = false;
    }
  }
  view.Children([&] {
    if (bitmap) {
      gui::El img = ui.Image(bitmap, "img-preview-image");
      img.AccessibleName(e.title).PassThrough();
      if (s.actual_size) {
        img.Width(static_cast<float>(iw)).Height(static_cast<float>(ih)).Shrink(0);
        img.Absolute(gui::Length::Px(static_cast<float>(box.w / 2 - iw / 2 + s.image_pan_x)),
                     gui::Length::Px(static_cast<float>(box.h / 2 - ih / 2 + s.image_pan_y)));
      } else {
        img.Grow(1).MinHeight(0).ImageFit(gui::ImageFit::kContain);
      }
      if (can_actual) {
        gui::El zoom = ui.Button("zoom");
        zoom.Absolute({}, {}, gui::Length::Px(12), gui::Length::Px(12));
        zoom.Padding(4, 10).Radius(6).Focusable(false);
        zoom.Background(kit.Color("background-primary-default"));
        zoom.Opacity(view.Hovered() ? 1.f : 0.f).Disabled(!view.Hovered());
        zoom.Children([&] {
          ui.Text(Tr(s, s.actual_size ? "完整显示" : "原始尺寸")).FontSize(12).SingleLine();
        });
        if (zoom.Clicked()) ToggleImageActualSize(s);
      }
      return;
    }
    if (!e.preview_error.empty()) {
      ui.Text(Tr(s, e.preview_error))
          .FontSize(12)
          .Padding(16)
          .TextColor(kit.Color("text-secondary"));
      return;
    }
    desktopkit::ShimmerBox(kit, ui, 0, "img-preview-skel").Grow(1);
  });
}

}  // namespace zuvi::desktopui::quickpanel
