// The base kit's text entry: the single-line input and the multi-line text area, both with the
// label row, required mark, description and error around the editor.
#include <functional>
#include <string>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/kit.h"

namespace zuvi::vadorir {
namespace {

// The colours an editor is built with, chosen before it exists.
struct EditorColors {
  gui::Color placeholder, caret;
};

// The column around an editor: label row, the editor (made by make_editor and dressed here for
// its state), then the description or the error. Returns the editor.
gui::El InputColumn(const Kit& kit, gui::Ui& ui, const InputSpec& spec,
                    const std::function<gui::El(const EditorColors&)>& make_editor,
                    const gui::Insets& padding) {
  const Metrics& m =
      kit.Geometry("input", spec.Size.empty() ? std::string_view("medium") : spec.Size);
  bool error = !spec.Error.empty();

  gui::El col = ui.Column();
  col.MinWidth(0).Gap(kit.Number("input-field-gap"));
  // The editor's focus as the frame began, for the placeholder colour chosen before it is built.
  bool& focused_before = col.State<bool>("vadorir-input-focused", false);
  gui::El input;
  gui::El label;
  col.Children([&] {
    if (!spec.Label.empty() && !spec.LabelHidden) {
      ui.Row("label-row").Gap(2).Children([&] {
        ui.NextKey("label");
        label = kit.Text(ui, spec.Label, "body-medium");
        if (spec.Required) {
          ui.NextKey("required");
          kit.Text(ui, "*", "body-medium")
              .TextColor(kit.Color("text-error-primary"))
              .AccessibilityHidden();
        }
      });
    }
    EditorColors colors{error            ? kit.Color("text-error-placeholder")
                        : spec.Disabled  ? kit.Color("input-disabled-text")
                        : focused_before ? kit.Color("text-primary")
                                         : kit.Color("text-placeholder"),
                        kit.Color("text-primary")};
    input = make_editor(colors);
    bool focused = input.Focused();
    if (focused != focused_before) ui.RequestFrame();
    focused_before = focused;
    input.Disabled(spec.Disabled).AutoDim(false).MinWidth(0).Radius(m.Radius);
    input.Padding(padding);
    input.FocusRingOff();
    input.AccessibleName(spec.Label.empty() ? spec.Placeholder : spec.Label).Invalid(error);
    if (label) input.LabelledBy(label.Id());
    if (spec.Required) input.AccessibleDescription("Required.");
    if (spec.AutoFocus) input.Autofocus();
    DressType(input, "body-regular");
    input.Background(kit.Color(error           ? "background-tertiary-error"
                               : spec.Disabled ? "input-disabled-background"
                                               : "background-tertiary-default"));
    input.TextColor(kit.Color(spec.Disabled ? "input-disabled-text" : "text-primary"));
    if (!error && !spec.Disabled) {
      std::string_view ring = focused           ? "border-button-active"
                              : input.Hovered() ? "border-button-hover"
                                                : "";
      if (!ring.empty()) {
        input.Shadow(gui::Shadow{.spread = 2, .color = kit.Color(ring), .inset = true});
      } else if (gui::Color edge = kit.Color("input-border"); !edge.Transparent()) {
        // Where the box's fill is the card's own colour (the dark scheme), its edge shows it.
        input.Shadow(gui::Shadow{.spread = 1, .color = edge, .inset = true});
      }
    }
    if (!spec.Description.empty() && !error) {
      ui.NextKey("description");
      gui::El d = kit.Text(ui, spec.Description, "caption-1-medium");
      input.DescribedBy(d.Id());
      d.TextColor(kit.Color("text-secondary"))
          .Padding(gui::Insets{kit.Number("input-hint-padding-top"), 0, 0, 0});
    }
    if (error) {
      ui.NextKey("error");
      gui::El e = kit.Text(ui, spec.Error, "caption-1-medium");
      input.ErrorMessage(e.Id());
      e.TextColor(kit.Color("text-error-primary"))
          .Padding(gui::Insets{kit.Number("input-hint-padding-top"), 0, 0, 0});
    }
  });
  return input;
}

}  // namespace

gui::El Kit::Input(gui::Ui& ui, std::string* value, const InputSpec& spec) const {
  if (value == nullptr) Fatal("vadorir: Input requires Value");
  const Metrics& m = Geometry("input", spec.Size.empty() ? std::string_view("medium") : spec.Size);
  gui::Insets padding{0, m.PaddingX, 0, Number("input-inner-start") + m.PaddingX};
  return InputColumn(
      *this, ui, spec,
      [&](const EditorColors& c) {
        gui::TextInputOptions o;
        o.placeholder = spec.Placeholder;
        o.password = spec.Password;
        o.read_only = spec.ReadOnly;
        o.max_length = spec.MaxLength > 0 ? size_t(spec.MaxLength) : 0;
        o.placeholder_color = c.placeholder;
        o.caret_color = c.caret;
        return ui.TextInput(*value, o, "editor").Height(m.Height);
      },
      padding);
}

gui::El Kit::TextArea(gui::Ui& ui, std::string* value, const TextAreaSpec& spec) const {
  if (value == nullptr) Fatal("vadorir: TextArea requires Value");
  const InputSpec& in = spec.Input;
  const Metrics& m = Geometry("input", in.Size.empty() ? std::string_view("medium") : in.Size);
  gui::Insets padding{m.PaddingY, m.PaddingX, m.PaddingY, Number("input-inner-start") + m.PaddingX};
  return InputColumn(
      *this, ui, in,
      [&](const EditorColors& c) {
        gui::TextAreaOptions o;
        o.placeholder = in.Placeholder;
        o.read_only = in.ReadOnly;
        o.max_length = in.MaxLength > 0 ? size_t(in.MaxLength) : 0;
        o.min_lines = spec.MinLines;
        o.max_lines = spec.MaxLines;
        o.placeholder_color = c.placeholder;
        o.caret_color = c.caret;
        return ui.TextArea(*value, o, "editor");
      },
      padding);
}

}  // namespace zuvi::vadorir
