#include "app/desktop/internal/desktopui/windows/quick/grid_view.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/desktop/internal/desktopkit/loading.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/row_input.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"

namespace zuvi::desktopui::quickpanel {

namespace {

constexpr float kCellHeight = 86;

void CellPicture(gui::Ui& ui, const desktopkit::Kit& kit, const PanelState& s,
                 const PanelEntry& e) {
  if (std::shared_ptr<const gui::Image> bitmap = ImageBitmap(s, e)) {
    ui.Image(bitmap, "img")
        .Width(gui::Length::Percent(100))
        .Height(gui::Length::Percent(100))
        .Radius(5)
        .ImageFit(gui::ImageFit::kCover);
    return;
  }
  if (!e.preview_error.empty()) {
    gui::El box = ui.Box("img-error");
    box.Width(gui::Length::Percent(100)).Height(gui::Length::Percent(100)).Center();
    box.Children([&] { kit.Icon(ui, "image", 24).TextColor(kit.Color("text-secondary")); });
    return;
  }
  desktopkit::ShimmerBox(kit, ui, 5, "img-skel")
      .Width(gui::Length::Percent(100))
      .Height(gui::Length::Percent(100));
}

void Cell(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, int n, int pick,
          RowClicks& clicks) {
  const PanelEntry& e = s.rows[static_cast<size_t>(n)];
  const gui::Color accent = kit.Color("accent-500");
  const int order = MultiOrder(s, e.id);
  gui::El cell = ui.Button(gui::Key::Item(e.id));
  cell.Grow(1).Basis(0).MinWidth(0).Height(kCellHeight).Padding(2).Radius(7).Clip();
  cell.Focusable(false).FocusRingOff().AccessibleName(Tr(s, "图片：") + e.title);
  gui::Color border = kit.Color("separator-border");
  if (n == s.selected) {
    border = accent;
  } else if (order > 0) {
    border = accent.WithAlpha(0.55f);
  }
  cell.Border(2, border);
  cell.Children([&] {
    CellPicture(ui, kit, s, e);
    if (order > 0) {
      gui::El badge = ui.Box("img-order");
      badge.Absolute(5, 5).Size(18, 18).Radius(9).Background(accent).Center();
      badge.Children([&] {
        ui.Text(std::to_string(order))
            .FontSize(10.5f * (1 + s.text_zoom / 10.0f))
            .FontWeight(700)
            .TextColor(kit.Color("text-white"));
      });
    }
    if (e.source_app_icon || !e.source_app_name.empty()) {
      gui::El app = ui.Box("img-grid-app");
      app.Absolute(4, {}, {}, 4).Size(20, 20).Radius(5).Center().AccessibilityHidden();
      app.Background(kit.Color("background-primary-default").WithAlpha(0.9f));
      app.Children([&] {
        if (e.source_app_icon) {
          ui.Image(e.source_app_icon, "ico")
              .Size(14, 14)
              .Radius(3)
              .ImageFit(gui::ImageFit::kContain)
              .AccessibilityHidden();
        } else {
          kit.Icon(ui, "package", 11).TextColor(kit.Color("text-secondary"));
        }
      });
    }
    gui::El cap = ui.Box("img-pick");
    cap.Absolute({}, {}, 4, 4);
    cap.Children([&] { Keycap(ui, kit, CommandLabel(s) + std::to_string(pick)); });
  });
  RowInput(cell, s, n, /*with_suggestion=*/true, clicks);
}

}  // namespace

int GridVisibleRows(const PanelState& s) { return InMultiSelect(s) ? 2 : 3; }

void ScrollGrid(PanelState& s, float dy) {
  const int step = static_cast<int>(std::lround(dy / kGridWheelStep));
  const int rows = static_cast<int>(s.rows.size());
  const int grid_rows = (rows + kGridColumns - 1) / kGridColumns;
  const int top_max = std::max(0, grid_rows - GridVisibleRows(s));
  s.grid_top = std::clamp(s.grid_top + step, 0, top_max);
  Update(s);
}

void ImageGrid(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s) {
  const int visible = GridVisibleRows(s);
  gui::El wall = ui.Column("image-wall");
  wall.Width(gui::Length::Percent(100)).Gap(4);
  // Every wheel event over the grid is its own: the list never scrolls in image mode.
  if (gui::Point wheel = wall.Wheel(); wheel.y != 0) ScrollGrid(s, wheel.y);
  RowClicks clicks;
  wall.Children([&] {
    for (int v = 0; v < visible; ++v) {
      gui::El row = ui.Row(gui::Key::Item("grid-row-" + std::to_string(v)));
      row.Width(gui::Length::Percent(100)).Height(kGridRowHeight).Gap(4);
      row.AlignItems(gui::Align::kCenter);
      row.Children([&] {
        for (int c = 0; c < kGridColumns; ++c) {
          const int n = kGridColumns * s.grid_top + kGridColumns * v + c;
          if (n >= static_cast<int>(s.rows.size())) {
            ui.Box(gui::Key::Item("filler-" + std::to_string(c)))
                .Grow(1)
                .Basis(0)
                .Height(kCellHeight);
            continue;
          }
          Cell(ui, kit, s, n, kGridColumns * v + c + 1, clicks);
        }
      });
    }
  });
  ApplyRowClicks(s, clicks);
}

}  // namespace zuvi::desktopui::quickpanel
