// The base kit's drop-down select: a trigger showing the chosen label and a chevron, and a popup
// list of options anchored to it.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/kit.h"
#include "gui/painter.h"

namespace zuvi::vadorir {
namespace {

// The pointer over one popup row in the previous frame.
struct SelectPointer {
  float X = 0, Y = 0;
  bool Hovered = false;
};

// A chevron pointing down, turned by `deg` degrees about its centre.
gui::PaintFn PaintChevron(float deg, gui::Color color) {
  return [deg, color](gui::Painter& p, gui::Size s) {
    float a = deg * std::numbers::pi_v<float> / 180, c = std::cos(a), sn = std::sin(a);
    float u = std::min(s.w, s.h) / 16, cx = s.w / 2, cy = s.h / 2;
    auto at = [&](float x, float y) {  // a point of the 16-unit glyph, turned
      float dx = (x - 8) * u, dy = (y - 8) * u;
      return gui::Point{cx + dx * c - dy * sn, cy + dx * sn + dy * c};
    };
    gui::Point a0 = at(4, 6), a1 = at(8, 10), a2 = at(12, 6);
    p.MoveTo(a0.x, a0.y).LineTo(a1.x, a1.y).LineTo(a2.x, a2.y);
    p.Stroke(gui::StrokeStyle{1.5f * u, color, true});
  };
}

}  // namespace

gui::El Kit::Select(gui::Ui& ui, const SelectSpec& spec) const {
  if (spec.Value == nullptr) Fatal("vadorir: Select requires Value");
  std::string size = spec.Size;
  if (size.empty() || size == "medium") size = "md";
  if (size == "small") size = "sm";
  const Metrics& m = Geometry("select", size);
  std::string& bound = *spec.Value;
  std::string_view type = size == "sm" ? "body-2-medium" : "body-medium";

  gui::El col = ui.Column();
  col.MinWidth(0).Gap(Number("select-popup-gap"));
  gui::El trigger;
  col.Children([&] {
    if (!spec.Label.empty() && !spec.LabelHidden) {
      ui.NextKey("label");
      Text(ui, spec.Label, "body-medium");
    }
    trigger = ui.Button("select");
    trigger.Direction(gui::Direction::kRow).AlignItems(gui::Align::kCenter);
    trigger.Disabled(spec.Disabled).AutoDim(false).Height(m.Height).Padding(m.PaddingY, m.PaddingX);
    trigger.Radius(m.Radius).Gap(m.Gap).MinWidth(0);
    trigger.Role(gui::Role::kComboBox).AccessibleName(spec.Label);
    trigger.AccessibleState(gui::kStateHasPopup, true).Invalid(!spec.Error.empty());
    bool& own = trigger.State<bool>("vadorir-select-open", false);
    bool& open = spec.Open != nullptr ? *spec.Open : own;
    if (trigger.Clicked() && !spec.Disabled) open = !open;
    if (!open && !spec.Disabled &&
        (trigger.KeyPressed(gui::KeyCode::kDown) || trigger.KeyPressed(gui::KeyCode::kUp))) {
      open = true;
    }
    DressType(trigger, type);
    bool hovered = trigger.Hovered();
    gui::Color ink;
    if (spec.Disabled) {
      open = false;
      ink = Color("text-tertiary");
      trigger.Background(Color("background-primary-disabled"));
    } else {
      ink = Color("text-primary");
      trigger.Background(
          Color(hovered ? "background-primary-hover" : "background-primary-default"));
      AddShadows(trigger, "xs");
    }
    trigger.TextColor(ink);
    trigger.Border(m.BorderWidth, Color(hovered ? "border-button-hover" : "border-button-default"));
    trigger.FocusRing(gui::FocusRing{Color("border-focus-ring"), 2, 2, -1});

    std::string_view display = spec.Placeholder;
    for (const SelectItem& it : spec.Items) {
      if (it.Value == bound) {
        display = it.Label;
        break;
      }
    }
    trigger.Expanded(open).AccessibleValueText(display);
    trigger.Children([&] {
      ui.NextKey("value");
      Text(ui, display, type).TextColor(ink).SingleLine().Grow(1).MinWidth(0);
      gui::El chev = ui.Box("chevron");
      chev.Size(m.IconSize, m.IconSize).Shrink(0).PassThrough().AccessibilityHidden();
      gui::CubicBezier ease{Number("select-chevron-ease-x1"), Number("select-chevron-ease-y1"),
                            Number("select-chevron-ease-x2"), Number("select-chevron-ease-y2")};
      float deg = ui.Animate(chev, "rotation", open ? 180 : 0,
                             gui::Motion::Tween(int64_t(Number("select-chevron-ms")), ease));
      chev.Paint(PaintChevron(deg, Color("text-secondary")));
    });
    if (!spec.Description.empty()) {
      ui.NextKey("description");
      gui::El d = Text(ui, spec.Description, "caption-1-medium").TextColor(Color("text-secondary"));
      trigger.DescribedBy(d.Id());
    }
    if (!spec.Error.empty()) {
      ui.NextKey("error");
      gui::El e = Text(ui, spec.Error, "caption-1-medium").TextColor(Color("text-error-primary"));
      trigger.ErrorMessage(e.Id());
    }

    std::optional<gui::Rect> anchor = trigger.Bounds();
    // Whether the popup was built last frame: focus goes to its target row when it opens.
    bool& was_open = trigger.State<bool>("vadorir-select-was-open", false);
    bool opening = open && !was_open;
    was_open = open && anchor.has_value();
    if (!open || !anchor) return;
    gui::Size win = ui.WindowSize();
    gui::El pop = ui.Popover(*anchor,
                             gui::Placement{gui::Side::kBottom, gui::SideAlign::kStart,
                                            Number("select-popup-offset"), 8},
                             "popup");
    // Focusable so that a press on its padding keeps focus inside it (no ring of its own).
    pop.Focusable().FocusRingOff().MinWidth(0).Role(gui::Role::kListBox).AccessibleName(spec.Label);
    pop.Width(std::min(Number("select-popup-width"), win.w - 32));
    pop.MaxHeight(std::max(win.h - 32, 32.0f)).Padding(Number("select-popup-padding"));
    pop.Gap(Number("select-popup-gap")).Radius(Number("select-popup-radius"));
    pop.Border(1, Color("border-button-default")).Background(Color("background-popover"));
    pop.TransformOrigin(0.5f, 0);
    AddShadows(pop, "dropdown");
    gui::PresenceSpec presence;
    presence.enter = presence.exit = gui::PresencePose{0, 0, 0, 0.95f, 2};
    gui::CubicBezier pe{Number("popover-ease-x1"), Number("popover-ease-y1"),
                        Number("popover-ease-x2"), Number("popover-ease-y2")};
    presence.enter_motion = presence.exit_motion =
        gui::Motion::Tween(int64_t(Number("popover-ms")), pe);
    pop.Presence(presence);

    // The item marked as chosen: the bound one, else the one in force.
    const bool bound_listed = std::any_of(spec.Items.begin(), spec.Items.end(),
                                          [&](const SelectItem& it) { return it.Value == bound; });
    const std::string& marked = bound_listed ? bound : spec.Current;
    int target = -1;
    for (size_t i = 0; i < spec.Items.size(); ++i) {
      if (spec.Items[i].Disabled) continue;
      if (target < 0 || spec.Items[i].Value == marked) target = int(i);
      if (spec.Items[i].Value == marked) break;
    }
    std::vector<gui::ElementId> enabled;
    bool chosen = false;
    pop.Children([&] {
      gui::El scroll = ui.Scroll("options");
      scroll.MaxHeight(Number("select-popup-max-height"));
      scroll.Children([&] {
        gui::El rows = ui.Column("rows");
        rows.FocusGroupWrap().Gap(Number("select-popup-gap"));
        rows.Children([&] {
          for (size_t i = 0; i < spec.Items.size(); ++i) {
            const SelectItem& it = spec.Items[i];
            gui::El row = ui.Button(gui::Key::Item(it.Value));
            row.FocusRingOff().Disabled(it.Disabled).AutoDim(false).MinWidth(0);
            const bool selected = !marked.empty() && it.Value == marked;
            row.Role(gui::Role::kOption).AccessibleName(it.Label).Selected(selected);
            if (size == "sm") {
              row.Padding(Number("select-popup-row-padding-sm-y"),
                          Number("select-popup-row-padding-sm-x"));
            } else {
              row.Padding(Number("select-popup-row-padding"));
            }
            row.Radius(Number("select-popup-row-radius")).Justify(gui::Justify::kStart);
            DressType(row, type);
            if (int(i) == target && opening) ui.RequestFocus(row.Id());
            if (!it.Disabled) enabled.push_back(row.Id());
            SelectPointer& mem = row.State<SelectPointer>("vadorir-select-pointer");
            gui::Point pt = ui.PointerPosition();
            bool over = row.Hovered();
            if (over && !it.Disabled && (!mem.Hovered || mem.X != pt.x || mem.Y != pt.y)) {
              ui.RequestFocus(row.Id());
            }
            mem = SelectPointer{pt.x, pt.y, over};
            if (row.Focused() || over || selected) {
              row.Background(Color("dropdown-item-hover-background"));
            }
            row.Gap(8).AlignItems(gui::Align::kCenter);
            row.Children([&] {
              ui.NextKey(gui::Key::Item(it.Value));
              Text(ui, it.Label, type)
                  .SingleLine()
                  .MinWidth(0)
                  .Grow(1)
                  .TextColor(Color(it.Disabled ? "text-disabled" : "text-primary"));
              // The chosen item is marked, not only tinted as the one under the pointer is.
              if (selected) IconEl(ui, "check", 16, "chosen");
            });
            if (row.Clicked() && !it.Disabled) {
              bound = it.Value;
              chosen = true;
            }
          }
        });
        if (!enabled.empty() && rows.KeyPressedWithin(gui::KeyCode::kHome)) {
          ui.RequestFocus(enabled.front());
        }
        if (!enabled.empty() && rows.KeyPressedWithin(gui::KeyCode::kEnd)) {
          ui.RequestFocus(enabled.back());
        }
      });
    });
    if (chosen || pop.Dismissed() == gui::DismissReason::kEscape) {
      open = false;
      ui.RequestFocus(trigger.Id());
    } else if (pop.FocusLeft() || pop.Dismissed() != gui::DismissReason::kNone) {
      open = false;
    }
    if (!open) {
      was_open = false;
      ui.RequestFrame();
    }
  });
  return trigger;
}

}  // namespace zuvi::vadorir
