// The combo field and the colour picker of its create rows.
#include <algorithm>
#include <string>

#include "app/desktop/internal/desktopkit/search_field.h"

namespace zuvi::desktopkit {

void FldCreateColors(const Kit& kit, gui::Ui& ui, const ComboFieldCreateColor& create,
                     const FieldPalette& pal) {
  gui::El row = ui.Row("colors");
  row.AlignItems(gui::Align::kCenter).Gap(6).Padding(gui::Insets{2, 10, 6, 10});
  row.Role(gui::Role::kRadioGroup).AccessibleName(create.Label);
  row.Children([&] {
    ui.Text(create.Label, "colorLabel").FontSize(pal.size - 2).TextColor(pal.fg2);
    for (const TagColor& color : create.Colors) {
      gui::El b = ui.Button(gui::Key::Item(color));
      b.Size(16, 16).Radius(8).Shrink(0).Background(FldSwatch(kit, color)).Focusable(false)
          .FocusRingOff().KeepsFocus();
      b.Role(gui::Role::kRadio)
          .AccessibleName(color)
          .Selected(create.Value && *create.Value == color);
      if (b.Clicked() && create.Value) *create.Value = color;
      if (create.Value && *create.Value == color) b.Border(2, pal.fg);
    }
  });
}

ComboFieldResult ComboField(const Kit& kit, gui::Ui& ui, const ComboFieldProps& p) {
  FieldPalette pal = FldPal(kit);
  pal.h = 30;
  pal.radius = 15;
  ComboFieldResult r;
  std::string scratch;
  std::string& text = p.Value ? *p.Value : scratch;
  gui::El row = ui.Row("combo-field");
  row.AlignItems(gui::Align::kCenter).Gap(2).Padding(0, pal.padX).MinWidth(140);
  row.Children([&] {
    if (!p.Prefix.empty()) ui.Text(p.Prefix, "prefix").FontSize(pal.size).TextColor(pal.fg2);
    gui::TextInputOptions opts = FldBareInputOptions(pal, p.Placeholder);
    if (p.MaxLength > 0) opts.max_length = size_t(p.MaxLength);
    if (p.OnKey) {
      opts.key_hook = [&](const gui::KeyPress& k) {
        return p.OnKey(SearchFieldKey{.Key = k.key, .Mods = k.mods});
      };
      opts.hook_tab = true;  // Tab may pick the highlighted colour; unhandled, it moves on
    }
    r.Input = ui.TextInput(text, opts, "input");
    FldBareInput(r.Input, pal);
    if (p.AutoFocus) r.Input.Autofocus();
  });
  const bool focused = r.Input.Focused();
  r.Input.Role(gui::Role::kComboBox)
      .AccessibleName(p.Label)
      .AccessibleState(gui::kStateHasPopup, true)
      .Expanded(focused && !p.Suggestions.empty());
  FldStyle(kit, row, focused, false, false, pal);
  // The field shows the active ring whether or not it has the focus.
  if (!focused) row.Shadow(gui::Shadow{.spread = 2, .color = pal.focus, .inset = true});
  bool& had = r.Input.State<bool>("desktopkit.focus", false);
  r.Blurred = had && !focused;
  had = focused;
  if (focused && !p.Suggestions.empty()) {
    if (std::optional<gui::Rect> anchor = row.Bounds()) {
      gui::Placement place;
      if (p.Above) place = gui::Placement{.side = gui::Side::kTop, .align = gui::SideAlign::kStart,
                                          .gap = 0};
      gui::El pop = ui.Popover(*anchor, place, "combo-popover");
      FldPopup(kit, pop, std::max(anchor->w, 220.0f), pal);
      int fresh = -1;
      pop.Children([&] {
        r.Picked = FldSuggestions(kit, ui, p.Suggestions,
                                  SuggestOptions{.label = p.Label,
                                                 .footer = p.Footer,
                                                 .swatches = true,
                                                 .query = text,
                                                 .highlighted = p.Highlighted ? p.Highlighted
                                                                              : &fresh,
                                                 .create = p.CreateColor,
                                                 .enterHint = true});
      });
      // Escape goes to the topmost overlay: hand it to the caller's key handler as a key of the
      // input, which decides whether the editor closes.
      if (pop.Dismissed() == gui::DismissReason::kEscape && p.OnKey) {
        p.OnKey(SearchFieldKey{.Key = gui::KeyCode::kEscape});
      }
    } else {
      ui.RequestFrame();  // laid out for the first time: the popup follows next frame
    }
  }
  r.Element = row;
  r.Changed = r.Input.Changed();
  return r;
}

}  // namespace zuvi::desktopkit
