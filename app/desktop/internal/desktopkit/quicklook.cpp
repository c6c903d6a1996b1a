#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/internal/desktopkit/preview.h"
#include "app/desktop/vadorir/tokens.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {
namespace {

// A round arrow button over the body; d = -1 points left, +1 right. Returns whether it was clicked.
bool Arrow(const Kit& kit, gui::Ui& ui, std::string_view label, float d) {
  gui::El b = ui.Button(gui::Key::Item(label));
  if (d < 0) {
    b.Absolute(12, gui::Pct(50));
  } else {
    b.Absolute({}, gui::Pct(50), 12);
  }
  b.Margin(gui::Insets{-17, 0, 0, 0})
      .Size(34, 34)
      .Radius(17)
      .Center()
      .Background(kit.Color("background-secondary-default"))
      .AccessibleName(label);
  const gui::Color ink = kit.Color("text-primary");
  b.Paint([ink, d](gui::Painter& p, gui::Size s) {
    const float x = s.w / 2, y = s.h / 2;
    p.MoveTo(x - 2.5f * d, y - 6).LineTo(x + 3.5f * d, y).LineTo(x - 2.5f * d, y + 6);
    p.Stroke(gui::StrokeStyle{.width = 2, .color = ink, .round_caps = true, .round_joins = true});
  });
  WithTooltip(kit, ui, b, label);
  return b.Clicked();
}

}  // namespace

QuickLookResult QuickLook(const Kit& kit, gui::Ui& ui, const QuickLookProps& props,
                          const std::function<void()>& header) {
  QuickLookResult out;
  bool closed = false;
  bool& open = props.Open ? *props.Open : closed;
  if (!open) return out;
  gui::DialogOptions opts;
  opts.backdrop = kit.Scrim();
  gui::El panel = ui.Dialog("desktopkit.quicklook", opts);
  const gui::Size win = ui.WindowSize();
  panel.Direction(gui::Direction::kColumn).Clip().FocusRingOff().AccessibleName(props.Title);
  kit.DialogSurface(panel);
  panel.Size(0.88f * win.w, 0.88f * win.h);
  if (panel.KeyPressedWithin(gui::KeyCode::kSpace)) open = false;
  if (!props.PrevLabel.empty() && panel.KeyPressedWithin(gui::KeyCode::kLeft)) out.Prev = true;
  if (!props.NextLabel.empty() && panel.KeyPressedWithin(gui::KeyCode::kRight)) out.Next = true;
  if (!props.ActionLabel.empty() && panel.KeyPressedWithin(gui::KeyCode::kEnter)) out.Action = true;
  panel.Children([&] {
    ui.Row("title-bar")
        .AlignItems(gui::Align::kCenter)
        .Gap(10)
        .Height(40)
        .Padding(0, 12)
        .Shrink(0)
        .Children([&] {
          ui.Text(props.Title, "title").FontSize(13).FontWeight(700).SingleLine().Shrink(0);
          ui.Box("spacer").Grow(1);
          if (header) header();
          gui::El close = ui.Button("close");
          close.Size(32, 32)
              .Radius(vadorir::Geometry("input", "medium").Radius)
              .Center()
              .Shrink(0)
              .AccessibleName(props.CloseLabel);
          if (close.Hovered()) close.Background(kit.Color("background-primary-hover"));
          close.Children([&] { kit.Icon(ui, "dismiss", 16); });
          WithTooltip(kit, ui, close, props.CloseLabel);
          if (close.Clicked()) open = false;
        });
    ui.Row("body").Grow(1).Shrink(1).MinHeight(0).Clip().Center().Padding(12, 56).Children([&] {
      if (props.Image) {
        gui::El img = ui.Image(props.Image, "image");
        img.Size(gui::Pct(100), gui::Pct(100)).ImageFit(gui::ImageFit::kContain).Radius(6);
        img.Role(gui::Role::kImage).AccessibleName(props.ImageLabel);
        if (props.ImageDrawOver) {
          img.Paint([draw = props.ImageDrawOver](gui::Painter& p, gui::Size s) {
            draw(p, gui::Rect{0, 0, s.w, s.h});
          });
        }
      }
      if (!props.PrevLabel.empty() && Arrow(kit, ui, props.PrevLabel, -1)) out.Prev = true;
      if (!props.NextLabel.empty() && Arrow(kit, ui, props.NextLabel, 1)) out.Next = true;
    });
    if (!props.ActionLabel.empty()) {
      ui.Row("footer").Padding(10, 14).Justify(gui::Justify::kEnd).Shrink(0).Children([&] {
        ui.NextKey("primary");
        gui::El action = kit.Button(ui, props.ActionLabel,
                                    ButtonProps{.Variant = ButtonPrimary, .Size = SizeMedium});
        if (action.Clicked()) out.Action = true;
      });
    }
  });
  if (panel.Dismissed() != gui::DismissReason::kNone) open = false;
  return out;
}

}  // namespace zuvi::desktopkit
