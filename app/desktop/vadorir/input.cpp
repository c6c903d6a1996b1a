// The base kit's single-line text input with its label row, required mark, description and error.
#include <string>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/kit.h"

namespace zuvi::vadorir {

gui::El Kit::Input(gui::Ui& ui, std::string* value, const InputSpec& spec) const {
  if (value == nullptr) Fatal("vadorir: Input requires Value");
  const Metrics& m = Geometry("input", spec.Size.empty() ? std::string_view("medium") : spec.Size);
  bool error = !spec.Error.empty();

  gui::El col = ui.Column();
  col.MinWidth(0).Gap(Number("input-field-gap"));
  // The input's focus as the frame began, for the placeholder colour chosen before it is built.
  bool& focused_before = col.State<bool>("vadorir-input-focused", false);
  gui::El input;
  gui::El label;
  col.Children([&] {
    if (!spec.Label.empty() && !spec.LabelHidden) {
      ui.Row("label-row").Gap(2).Children([&] {
        ui.NextKey("label");
        label = Text(ui, spec.Label, "body-medium");
        if (spec.Required) {
          ui.NextKey("required");
          Text(ui, "*", "body-medium").TextColor(Color("text-error-primary")).AccessibilityHidden();
        }
      });
    }
    gui::TextInputOptions o;
    o.placeholder = spec.Placeholder;
    o.password = spec.Password;
    o.read_only = spec.ReadOnly;
    o.max_length = spec.MaxLength > 0 ? size_t(spec.MaxLength) : 0;
    o.placeholder_color = error           ? Color("text-error-placeholder")
                          : spec.Disabled ? Color("input-disabled-text")
                          : focused_before ? Color("text-primary")
                                           : Color("text-tertiary");
    o.caret_color = Color("text-primary");
    input = ui.TextInput(*value, o, "editor");
    bool focused = input.Focused();
    if (focused != focused_before) ui.RequestFrame();
    focused_before = focused;
    input.Disabled(spec.Disabled).AutoDim(false).Height(m.Height).MinWidth(0).Radius(m.Radius);
    input.Padding(gui::Insets{0, m.PaddingX, 0, Number("input-inner-start") + m.PaddingX});
    input.FocusRingOff();
    input.AccessibleName(spec.Label.empty() ? spec.Placeholder : spec.Label).Invalid(error);
    if (label) input.LabelledBy(label.Id());
    if (spec.Required) input.AccessibleDescription("Required.");
    if (spec.AutoFocus) input.Autofocus();
    DressType(input, "body-regular");
    input.Background(Color(error           ? "background-tertiary-error"
                           : spec.Disabled ? "input-disabled-background"
                                           : "background-tertiary-default"));
    input.TextColor(Color(spec.Disabled ? "input-disabled-text" : "text-primary"));
    if (!error && !spec.Disabled) {
      std::string_view ring = focused           ? "border-button-active"
                              : input.Hovered() ? "border-button-hover"
                                                : "";
      if (!ring.empty()) input.Shadow(gui::Shadow{.spread = 2, .color = Color(ring), .inset = true});
    }
    if (!spec.Description.empty() && !error) {
      ui.NextKey("description");
      gui::El d = Text(ui, spec.Description, "caption-1-medium");
      input.DescribedBy(d.Id());
      d.TextColor(Color("text-secondary"))
          .Padding(gui::Insets{Number("input-hint-padding-top"), 0, 0, 0});
    }
    if (error) {
      ui.NextKey("error");
      gui::El e = Text(ui, spec.Error, "caption-1-medium");
      input.ErrorMessage(e.Id());
      e.TextColor(Color("text-error-primary"))
          .Padding(gui::Insets{Number("input-hint-padding-top"), 0, 0, 0});
    }
  });
  return input;
}

}  // namespace zuvi::vadorir
