// The base kit's segmented control: segments bound to one text, with an indicator that slides
// behind the selected segment (solid variant) or none (plain).
#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/kit.h"

namespace zuvi::vadorir {

gui::El Kit::SegmentedControl(gui::Ui& ui, const SegmentedSpec& spec) const {
  if (spec.Value == nullptr) Fatal("vadorir: SegmentedControl requires Value");
  if (!spec.Variant.empty() && spec.Variant != "solid" && spec.Variant != "plain") {
    Fatal("vadorir: unsupported Segmented variant");
  }
  bool solid = spec.Variant != "plain";
  std::string& value = *spec.Value;
  gui::El row = ui.Row();
  row.FocusGroup().AlignItems(gui::Align::kStart).Gap(2).Radius(10);
  row.Role(gui::Role::kGroup).AccessibleName(spec.Label);
  if (solid) row.Padding(4).Background(Color("segmented-control-background"));
  uint64_t group = row.Id().value;
  row.Children([&] {
    std::vector<gui::El> segments;
    segments.reserve(spec.Items.size());
    int fallback = -1;
    for (size_t i = 0; i < spec.Items.size(); ++i) {
      const SegmentedItem& item = spec.Items[i];
      bool disabled = spec.Disabled || item.Disabled;
      gui::El seg = ui.Button(gui::Key::Item(item.Value));
      seg.Disabled(disabled).AutoDim(false).Center().Padding(4, 10).Radius(6).MinWidth(0);
      seg.Direction(gui::Direction::kRow).Role(gui::Role::kToggleButton).AccessibleName(item.Label);
      if (fallback < 0 && !item.Disabled) fallback = int(i);
      if (seg.Clicked() && !disabled) value = item.Value;
      segments.push_back(seg);
    }
    int selected = -1;
    for (size_t i = 0; i < spec.Items.size(); ++i) {
      if (spec.Items[i].Value == value) selected = int(i);
    }
    int tab_stop = selected >= 0 ? selected : fallback;
    for (size_t i = 0; i < spec.Items.size(); ++i) {
      const SegmentedItem& item = spec.Items[i];
      gui::El& seg = segments[i];
      bool sel = int(i) == selected;
      seg.TabStop(int(i) == tab_stop).Checked(sel);
      std::string_view type = sel ? "body-medium" : "body-regular";
      gui::Color ink = Color(sel || seg.Hovered() ? "text-primary" : "text-secondary");
      seg.FocusRing(gui::FocusRing{Color("border-focus-ring"), 2, 0, -1});
      if (spec.Disabled || item.Disabled) seg.Opacity(0.5f);
      seg.Children([&] {
        if (sel && solid) {
          gui::El ind = ui.Box("selection");
          ind.Absolute(0, 0, 0, 0).Radius(6).Background(Color("segmented-control-selected-background"));
          ind.PassThrough().AccessibilityHidden();
          AddShadows(ind, "2xs");
          ind.SharedIdentity(group, gui::Motion::Tween(200, gui::CubicBezier{0.25f, 0.1f, 0.25f, 1}));
        }
        gui::El content = ui.Row("content");
        content.AlignItems(gui::Align::kCenter).Gap(6).ZIndex(1).PassThrough();
        content.Children([&] {
          if (item.Leading) {
            item.Leading(16);
          } else if (!item.Icon.empty()) {
            IconEl(ui, item.Icon, 16, "icon").TextColor(ink);
          }
          if (!item.IconOnly) {
            ui.NextKey("label");
            Text(ui, item.Label, type).TextColor(ink).SingleLine();
          }
        });
      });
    }
  });
  return row;
}

}  // namespace zuvi::vadorir
