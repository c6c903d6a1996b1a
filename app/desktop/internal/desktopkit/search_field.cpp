#include "app/desktop/internal/desktopkit/search_field.h"

#include <string>

#include "app/desktop/vadorir/color_theme.h"
#include "app/desktop/vadorir/tokens.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {

FieldResult SearchField(const Kit& kit, gui::Ui& ui, std::string_view label, std::string* value,
                        std::string_view placeholder, std::string_view trailing_hint,
                        bool disabled) {
  FieldPalette pal = FldPal(kit);
  FieldResult r;
  gui::El row = ui.Row("search-field");
  row.AlignItems(gui::Align::kCenter).Gap(8).Padding(0, pal.padX).MinWidth(kSearchFieldMinWidth);
  row.Role(gui::Role::kSearch);
  std::string scratch;
  std::string& text = value ? *value : scratch;
  row.Children([&] {
    kit.Icon(ui, "search", 16, "glyph").TextColor(pal.fg2);
    r.Input = ui.TextInput(text, FldBareInputOptions(pal, placeholder), "input");
    FldBareInput(r.Input, pal);
    r.Input.Disabled(disabled).AccessibleName(label);
    if (!trailing_hint.empty() && text.empty()) {
      ui.Text(trailing_hint, "hint").FontSize(pal.size - 2).TextColor(pal.hint).SingleLine();
    }
  });
  FldStyle(kit, row, r.Input.Focused(), false, disabled, pal);
  r.Element = row;
  r.Changed = r.Input.Changed();
  r.Submitted = r.Input.Submitted();
  r.Escaped = r.Input.Focused() && r.Input.KeyPressed(gui::KeyCode::kEscape);
  return r;
}

bool FldRemoveButton(const Kit& kit, gui::Ui& ui, std::string_view label, gui::Color color) {
  gui::El b = ui.Button("remove");
  b.Size(18, 18)
      .Radius(9)
      .Shrink(0)
      .Center()
      .TextColor(color)
      .Focusable(false)
      .FocusRingOff()
      .KeepsFocus();
  if (b.Hovered()) b.Background(vadorir::AlphaScaled(color, 0.16f));
  b.Children([&] { kit.Icon(ui, "dismiss", 10); });
  b.AccessibleName(label);
  return b.Clicked();
}

std::pair<gui::El, bool> SearchToken(const Kit& kit, gui::Ui& ui, std::string_view field,
                                     std::string_view value, int kind,
                                     std::string_view remove_label) {
  auto [bg, fg] = FldKindColors(kit, kind);
  ChipMetrics m = FldChipMetrics(kit);
  bool removed = false;
  gui::El chip = ui.Row("chip");
  chip.Height(m.height)
      .AlignItems(gui::Align::kCenter)
      .Gap(4)
      .Padding(gui::Insets{0, remove_label.empty() ? m.padX : 3, 0, m.padX})
      .Radius(m.radius)
      .Background(bg)
      .TextColor(fg)
      .FontSize(m.fontSize)
      .Shrink(1)
      .MinWidth(0);
  chip.Children([&] {
    if (!field.empty()) ui.Text(field, "field").Opacity(0.75f).SingleLine();
    gui::El v = ui.Text(value, "value");
    v.FontWeight(600).SingleLine().MinWidth(0).Shrink(1);
    ui.Tooltip(v, value);
    if (!remove_label.empty()) removed = FldRemoveButton(kit, ui, remove_label, fg);
  });
  return {chip, removed};
}

gui::El& FldPopup(const Kit& kit, gui::El& popup, float min_width, const FieldPalette& pal) {
  popup.Background(pal.popup)
      .Radius(pal.popupRadius)
      .Padding(6)
      .MinWidth(min_width)
      .TextColor(pal.fg)
      .Border(1, pal.edge)
      .KeepsFocus();
  kit.Shadowed(popup, "dropdown");
  return popup;
}

int FldSuggestions(const Kit& kit, gui::Ui& ui, const std::vector<SearchSuggestion>& items,
                   const SuggestOptions& opts) {
  FieldPalette pal = FldPal(kit);
  ChipMetrics chip = FldChipMetrics(kit);
  int picked = -1;
  int& highlighted = *opts.highlighted;
  if (!opts.feedback.empty()) {
    ui.Text(opts.feedback, "feedback")
        .FontSize(pal.size - 1)
        .TextColor(pal.fg2)
        .Padding(4, 10)
        .Role(gui::Role::kStatus);
  }
  gui::El list = ui.Column("list");
  list.Role(gui::Role::kListBox).AccessibleName(opts.label);
  int& remembered = list.State<int>("highlight", -1);
  list.Children([&] {
    for (size_t n = 0; n < items.size(); ++n) {
      const SearchSuggestion& s = items[n];
      const int i = int(n);
      if (!s.Group.empty()) {
        ui.Text(s.Group, gui::Key("group:" + std::to_string(i)))
            .FontSize(pal.size - 2)
            .FontWeight(600)
            .TextColor(pal.fg2)
            .Padding(gui::Insets{6, 10, 2, 10});
      }
      gui::El row = ui.Button(gui::Key::Index(i));
      row.Radius(6)
          .Padding(5, 10)
          .Gap(8)
          .AlignItems(gui::Align::kCenter)
          .TextColor(pal.fg)
          .FontSize(pal.size)
          .Focusable(false)
          .FocusRingOff()
          .KeepsFocus();
      row.Role(gui::Role::kOption).AccessibleName(s.Label).Selected(i == highlighted);
      // The count beside a suggestion is read out with it.
      if (!s.Detail.empty()) row.AccessibleDescription(s.Detail);
      bool& hover = row.State<bool>("hover", false);
      bool now = row.Hovered();
      if (now && !hover) highlighted = i;
      hover = now;
      if (i == highlighted && highlighted != remembered) ui.ScrollIntoView(row.Id());
      if (i == highlighted) row.Background(pal.hover);
      if (s.Muted) row.Opacity(0.5f);
      if (row.Clicked()) picked = i;
      row.Children([&] {
        if (s.Create) {
          kit.Icon(ui, "add", 14, "add");
          std::string tail = "#" + std::string(opts.query);
          if (opts.swatches && !opts.query.empty() && s.Label.ends_with(tail)) {
            ui.Row("create-label").Children([&] {
              ui.Text(std::string_view(s.Label).substr(0, s.Label.size() - tail.size()), "verb")
                  .FontWeight(400)
                  .SingleLine();
              ui.Text(tail, "name").FontWeight(600).SingleLine();
            });
          } else {
            ui.Text(s.Label, "label").SingleLine();
          }
          if (opts.enterHint) {
            ui.Box("space").Grow(1);
            ui.Text("↩", "ret").FontSize(pal.size - 2).Opacity(0.6f);
          }
        } else if (opts.swatches) {
          ui.Box("dot").Size(8, 8).Radius(4).Shrink(0).Background(FldSwatch(kit, s.Swatch));
          ui.Text(s.Label, "label").SingleLine();
        } else {
          auto [bg, fg] = FldKindColors(kit, s.Kind);
          ui.Row("chip")
              .Height(chip.height)
              .Padding(0, chip.padX)
              .Radius(chip.radius)
              .AlignItems(gui::Align::kCenter)
              .FontSize(chip.fontSize)
              .FontWeight(600)
              .Background(bg)
              .TextColor(fg)
              .Children([&] { ui.Text(s.Label).SingleLine(); });
        }
        if (!s.Create) ui.Box("space").Grow(1);
        if (!s.Detail.empty()) {
          ui.Text(s.Detail, "detail").FontSize(pal.size - 2).Opacity(0.65f).SingleLine();
        }
        if (s.Selected) {
          ui.Box("check").Size(14, 14).Shrink(0).Paint([fg = pal.fg](gui::Painter& p, gui::Size) {
            p.MoveTo(2, 7.5f).LineTo(5.5f, 11).LineTo(12, 3.5f);
            p.Stroke(gui::StrokeStyle{
                .width = 1.6f, .color = fg, .round_caps = true, .round_joins = true});
          });
        }
      });
      if (s.Create && opts.create && opts.create->Value)
        FldCreateColors(kit, ui, *opts.create, pal);
    }
  });
  remembered = highlighted;
  if (!opts.footer.empty()) {
    ui.Text(opts.footer, "footer")
        .FontSize(pal.size - 2)
        .TextColor(pal.fg2)
        .Padding(gui::Insets{6, 10, 2, 10});
  }
  return picked;
}

}  // namespace zuvi::desktopkit
