// Desktop buttons: the base looks, the quiet toolbar look, links, the small remove button and the
// checkbox in the medium size.
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/vadorir/fatal.h"

namespace zuvi::desktopkit {

gui::El Kit::Button(gui::Ui& ui, std::string_view text, const ButtonProps& props) const {
  return DressButton(ui, ui.Button(), text, props);
}

gui::El Kit::DressButton(gui::Ui& ui, gui::El el, std::string_view text,
                         const ButtonProps& props) const {
  if (props.Variant == ButtonQuiet) {
    return DressQuietButton(ui, el, text,
                            QuietButton{props.Size, props.Icon, props.Label, props.Tooltip, "",
                                        false, {}, props.Disabled, props.Busy});
  }
  vadorir::ButtonSpec spec;
  spec.Variant = props.Variant == ButtonPrimary  ? "primary"
                 : props.Variant == ButtonDanger ? "danger"
                                                 : "secondary";
  spec.Size = props.Size == SizeSmall ? "small" : "medium";
  spec.Label = props.Label;
  spec.Disabled = props.Disabled;
  spec.Busy = props.Busy;
  spec.IconOnly = text.empty();
  if (!props.Icon.empty()) {
    std::string icon = props.Icon;
    spec.Leading = [this, &ui, icon](float size) { Icon(ui, icon, size, "host-icon"); };
  }
  vadorir::Kit base = Base();
  el = props.Variant == ButtonLink ? base.DressLinkButton(ui, el, text, spec)
                                   : base.DressButton(ui, el, text, spec);
  std::string_view tip = props.Tooltip;
  if (tip.empty() && text.empty()) tip = props.Label;
  if (!tip.empty()) ui.Tooltip(el, tip);
  return el;
}

gui::El Kit::DressQuietButton(gui::Ui& ui, gui::El el, std::string_view text,
                              const QuietButton& q) const {
  vadorir::Kit base = Base();
  bool inert = q.Disabled || q.Busy;
  el.Direction(gui::Direction::kRow).Center().Shrink(0);
  el.Disabled(inert).AutoDim(false).Busy(q.Busy);
  el.AccessibleName(q.Label.empty() ? text : std::string_view(q.Label));
  el.FocusRing(gui::FocusRing{Color("border-focus-ring"), 2, 2, -1});
  bool small = q.Size == SizeSmall;
  if (!text.empty()) {
    el.Height(small ? 28 : 32).Padding(0, small ? 8 : 10).Gap(small ? 5 : 6).Radius(small ? 7 : 8);
  } else {
    el.Size(28, 28).Radius(7);
  }
  if (q.Busy) {
    el.Opacity(0.65f);
  } else if (q.Disabled) {
    el.Opacity(0.35f);
  }
  bool pressed = !inert && el.Pressed();
  bool hovered = !inert && el.Hovered();
  if (!q.Busy && !q.Disabled) {
    if (pressed) {
      el.Background(Dark ? gui::Color{255, 255, 255, 26} : gui::Color{236, 236, 240, 255});
    } else if (hovered) {
      el.Background(Dark ? gui::Color{255, 255, 255, 15} : gui::Color{243, 243, 246, 255});
    }
  }
  bool lit = (pressed || hovered) && !q.Tint;
  gui::Color icon_ink = Color(lit ? "foreground-icon-primary" : "foreground-icon-secondary");
  gui::Color text_ink = Color(lit ? "text-primary" : "text-secondary");
  if (q.Tint && !inert && q.TintColor.a != 0) icon_ink = text_ink = q.TintColor;
  el.TextColor(icon_ink);
  el.Children([&] {
    if (q.Busy) {
      Spinner(ui, 15, icon_ink, "busy");
    } else if (!q.Icon.empty()) {
      Icon(ui, q.Icon, 15, "ic").TextColor(icon_ink);
    }
    if (!text.empty()) {
      ui.NextKey("lbl");
      Text(ui, text, TextStyle{TextBody2, TextPrimary, true, false, false, true}).TextColor(text_ink);
    }
    if (!q.Hint.empty()) {
      gui::El chip = ui.Box("hint");
      chip.Padding(1.5f, 5).Radius(5).Background(WorkspaceCanvas())
          .Border(1, Color("separator-border")).Shrink(0);
      chip.Children([&] {
        ui.Text(q.Hint, "t").FontSize(10).FontWeight(500).SingleLine().TextColor(
            Color("text-tertiary"));
      });
    }
  });
  bool reduced = ui.ReducedMotion();
  bool down = pressed;
  float s = ui.Animate(el, "toolbar-press-scale", down ? base.Number("press-scale") : 1.0f,
                       gui::Motion::Tween(reduced ? 0 : int64_t(base.Number(down ? "press-ms" : "return-ms")),
                                          gui::kEaseOut));
  if (s != 1) el.Scale(s, s);
  std::string_view tip = !q.Tooltip.empty() ? std::string_view(q.Tooltip)
                         : text.empty()     ? std::string_view(q.Label)
                                            : std::string_view();
  if (!tip.empty()) ui.Tooltip(el, tip);
  return el;
}

gui::El Kit::RemoveButton(gui::Ui& ui, std::string_view label) const {
  gui::El el = ui.Button();
  el.Size(20, 20).Radius(4).Center().Opacity(el.Hovered() ? 1.0f : 0.7f).AccessibleName(label);
  el.Children([&] { Glyph(ui, "close", 10); });
  ui.Tooltip(el, label);
  return el;
}

gui::El Kit::Checkbox(gui::Ui& ui, bool* value, std::string_view label, bool label_hidden,
                      bool disabled) const {
  return Base().Checkbox(ui, value,
                         vadorir::CheckboxSpec{std::string(label), "", label_hidden, disabled});
}

}  // namespace zuvi::desktopkit
