// The desktop segmented control: the base kit's solid control, or the compact toolbar look.
#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

std::pair<gui::El, bool> Kit::SegmentedControl(gui::Ui& ui,
                                               const SegmentedControlProps& props) const {
  gui::El outer = ui.Box();
  outer.MinWidth(0);
  std::string& value = props.Value != nullptr ? *props.Value : outer.State<std::string>("value");
  std::string before = value;
  gui::El row;
  outer.Children([&] {
    if (props.Toolbar) {
      ui.NextKey("segments");
      row = ToolbarSegmentedControl(ui, &value, props);
      return;
    }
    vadorir::SegmentedSpec spec;
    spec.Value = &value;
    spec.Label = props.Label;
    spec.Variant = "solid";
    for (size_t i = 0; i < props.Items.size(); ++i) {
      const SegmentedItem& it = props.Items[i];
      vadorir::SegmentedItem b;
      b.Value = it.Value;
      b.Label = it.Label;
      b.IconOnly = it.IconOnly;
      if (!it.Icon.empty()) {
        std::string icon = it.Icon;
        b.Leading = [this, &ui, icon, i](float size) {
          Icon(ui, icon, size, gui::Key::Index(int64_t(i)));
        };
      }
      spec.Items.push_back(std::move(b));
    }
    ui.NextKey("segments");
    row = Base().SegmentedControl(ui, spec);
  });
  return {row, value != before};
}

gui::El Kit::ToolbarSegmentedControl(gui::Ui& ui, std::string* value,
                                     const SegmentedControlProps& props) const {
  gui::El row = ui.Row();
  row.Role(gui::Role::kGroup).AccessibleName(props.Label);
  row.FocusGroup().Height(30).Padding(2).Gap(1).Radius(8).AlignItems(gui::Align::kCenter).Shrink(0);
  row.Background(gui::Color::Rgb(Dark ? 0x141417 : 0xF1F1F4)).Border(1, Color("separator-border"));
  int64_t motion_ms = ui.ReducedMotion() ? 0 : 200;
  gui::Color indicator = gui::Color::Rgb(Dark ? 0x2C2C32 : 0xFFFFFF);
  uint64_t group = row.Id().value;
  row.Children([&] {
    std::vector<gui::El> segs;
    for (const SegmentedItem& it : props.Items) {
      gui::El seg = ui.Button(gui::Key::Item(it.Value));
      seg.Direction(gui::Direction::kRow).AutoDim(false).Center().Radius(6).Shrink(0);
      seg.Role(gui::Role::kToggleButton).AccessibleName(it.Label);
      if (it.IconOnly) {
        seg.Size(26, 24);
      } else {
        seg.Height(24).Padding(0, 8).Gap(5);
      }
      if (seg.Clicked()) *value = it.Value;
      ui.Tooltip(seg, it.Label);
      segs.push_back(seg);
    }
    int selected = -1;
    for (size_t i = 0; i < props.Items.size(); ++i) {
      if (props.Items[i].Value == *value) selected = int(i);
    }
    for (size_t i = 0; i < props.Items.size(); ++i) {
      const SegmentedItem& it = props.Items[i];
      gui::El& seg = segs[i];
      bool sel = int(i) == selected;
      seg.TabStop(selected >= 0 ? sel : i == 0).Checked(sel);
      seg.FocusRing(gui::FocusRing{Color("border-focus-ring"), 2, 1, -1});
      gui::Color ink = Color(sel || seg.Hovered() ? "text-primary" : "foreground-icon-secondary");
      seg.Children([&] {
        if (sel) {
          gui::El ind = ui.Box("selection");
          ind.Absolute(0, 0, 0, 0).Radius(6).Background(indicator).PassThrough();
          ind.AccessibilityHidden();
          if (!Dark) ind.Shadow(gui::Shadow{0, 1, 2, 0, gui::Color::Rgba(0x0000000F)});
          if (motion_ms > 0) {
            ind.SharedIdentity(group, gui::Motion::Tween(motion_ms, gui::CubicBezier{0.25f, 0.1f, 0.25f, 1}));
          }
        }
        gui::El content = ui.Row("content");
        content.Center().Gap(5).ZIndex(1).PassThrough();
        content.Children([&] {
          if (!it.Icon.empty()) Icon(ui, it.Icon, 14, "ic").TextColor(ink);
          if (!it.IconOnly) {
            ui.NextKey("lbl");
            Text(ui, it.Label, TextStyle{TextBody2, TextPrimary, sel, false, false, true})
                .TextColor(ink);
          }
        });
      });
    }
  });
  return row;
}

}  // namespace zuvi::desktopkit
