#include "app/desktop/internal/desktopkit/forms.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/vadorir/color_theme.h"
#include "app/desktop/vadorir/tokens.h"

namespace zuvi::desktopkit {
namespace {

// Decodes one UTF-8 sequence at s[i] (advancing i); invalid bytes come back as U+FFFD.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + size_t(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
    if ((d >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += size_t(len);
  return cp;
}

FieldResult FromInput(gui::El outer, gui::El input) {
  return FieldResult{.Element = outer,
                     .Input = input,
                     .Changed = input.Changed(),
                     .Submitted = input.Submitted(),
                     .Escaped = input.Focused() && input.KeyPressed(gui::KeyCode::kEscape)};
}

}  // namespace

std::string FldDigits(std::string_view text, int max) {
  std::string out;
  for (size_t i = 0; i < text.size() && int(out.size()) < max;) {
    char32_t cp = NextCodePoint(text, i);
    if (cp >= 0xFF10 && cp <= 0xFF19) cp = U'0' + (cp - 0xFF10);
    if (cp >= U'0' && cp <= U'9') out.push_back(char(cp));
  }
  return out;
}

std::pair<gui::Color, gui::Color> FldTagInk(const Kit& kit, std::string_view color) {
  if (color.starts_with('#')) {
    if (std::optional<gui::Color> c = ParseColor(color)) {
      gui::Color bg = *c;
      bg.a = uint8_t(std::clamp(std::lround(0.18 * c->a), 0L, 255L));
      return {bg, *c};
    }
    color = {};
  }
  std::string name(color == "green" ? "lime" : color);
  if (name == "blue" || name == "lime" || name == "orange" || name == "purple") {
    return {kit.Color("status-" + name + "-background"), kit.Color("status-" + name + "-text")};
  }
  return {kit.Color("background-secondary-default"), kit.Color("text-primary")};
}

std::pair<gui::El, bool> Select(const Kit& kit, gui::Ui& ui, const SelectProps& p) {
  gui::El col = ui.Column();
  col.MinWidth(0);
  std::string& own = col.State<std::string>("value");
  std::string& bound = p.Value != nullptr ? *p.Value : own;
  std::string before = bound;
  vadorir::SelectSpec spec;
  spec.Value = &bound;
  for (const SelectItem& it : p.Items) spec.Items.push_back({it.Value, it.Label, false});
  spec.Label = p.Label;
  spec.Placeholder = p.Placeholder;
  spec.Current = p.Current;
  spec.Size = p.Small ? "sm" : "md";
  spec.Disabled = p.Disabled;
  spec.LabelHidden = true;
  gui::El trigger;
  col.Children([&] {
    ui.NextKey("select");
    trigger = kit.Base().Select(ui, spec);
  });
  if (p.Height > 0) trigger.Height(gui::Length::Px(p.Height));
  if (p.Radius >= 0) trigger.Radius(p.Radius);
  return {trigger, bound != before};
}

FieldResult TextField(const Kit& kit, gui::Ui& ui, std::string_view label, std::string* value,
                      std::string_view placeholder, int max_length, bool password, bool autofocus,
                      bool disabled, std::string_view error) {
  gui::El col = ui.Column();
  col.MinWidth(0);
  std::string& own = col.State<std::string>("value");
  std::string* bound = value != nullptr ? value : &own;
  gui::El input;
  col.Children([&] {
    vadorir::InputSpec spec;
    spec.Label = std::string(label);
    spec.Placeholder = std::string(placeholder);
    spec.Error = std::string(error);
    spec.Password = password;
    spec.Disabled = disabled;
    spec.MaxLength = std::max(0, max_length);
    spec.LabelHidden = true;
    spec.AutoFocus = autofocus;
    ui.NextKey("input");
    input = kit.Base().Input(ui, bound, spec);
  });
  return FromInput(col, input);
}

FieldResult FormField(const Kit& kit, gui::Ui& ui, const FormFieldProps& p) {
  if (!p.Secret) {
    gui::El col = ui.Column();
    col.MinWidth(0);
    gui::El input;
    col.Children([&] {
      vadorir::InputSpec spec;
      spec.Label = p.Label;
      spec.Description = p.Hint;
      spec.Error = p.Error;
      spec.Placeholder = p.Placeholder;
      spec.Disabled = p.Disabled;
      spec.AutoFocus = p.AutoFocus;
      ui.NextKey("input");
      input = kit.Base().Input(ui, p.Value, spec);
    });
    return FromInput(col, input);
  }

  FieldPalette pal = FldPal(kit);
  std::string empty;
  std::string& bound = p.Value != nullptr ? *p.Value : empty;
  gui::El col = ui.Column();
  col.Gap(vadorir::NumberOf("input-field-gap")).MinWidth(0);
  gui::El input;
  col.Children([&] {
    ui.NextKey("label");
    gui::El label = kit.Base().Text(ui, p.Label, "body-medium");
    gui::El row = ui.Row("control");
    row.AlignItems(gui::Align::kCenter).Padding(0, pal.padX);
    bool& revealed = row.State<bool>("desktopkit.revealed", false);
    row.Children([&] {
      gui::TextInputOptions o = FldBareInputOptions(pal, p.Placeholder);
      o.password = !revealed;
      input = ui.TextInput(bound, o, "input");
      FldBareInput(input, pal);
      input.Disabled(p.Disabled).AutoDim(false);
      input.AccessibleName(p.Label).LabelledBy(label.Id()).Invalid(!p.Error.empty());
      if (p.AutoFocus) input.Autofocus();
      gui::El reveal = ui.Button("reveal");
      reveal.Size(26, 26).Radius(6).Shrink(0).Center().TextColor(pal.fg2).Disabled(p.Disabled);
      reveal.AutoDim(false);
      if (reveal.Hovered() && !p.Disabled) reveal.Background(pal.hover);
      std::string_view tip = revealed ? p.HideLabel : p.RevealLabel;
      reveal.AccessibleName(tip);
      reveal.Children([&] { kit.Icon(ui, revealed ? "unlock" : "lock", 16, "icon"); });
      WithTooltip(kit, ui, reveal, tip);
      if (reveal.Clicked() && !p.Disabled) {
        revealed = !revealed;
        ui.RequestFrame();
      }
    });
    FldStyle(kit, row, input.Focused(), !p.Error.empty(), p.Disabled, pal);
    if (!p.Error.empty()) {
      ui.NextKey("error");
      gui::El e = kit.Text(ui, p.Error, TextStyle{.Kind = TextCaption, .Tone = TextDanger});
      e.Role(gui::Role::kAlert);
      input.ErrorMessage(e.Id());
    } else if (!p.Hint.empty()) {
      ui.NextKey("hint");
      gui::El h = kit.Text(ui, p.Hint, TextStyle{.Kind = TextCaption, .Tone = TextSecondary});
      input.DescribedBy(h.Id());
    }
  });
  return FromInput(col, input);
}

FieldResult CodeField(const Kit& kit, gui::Ui& ui, const CodeFieldProps& p) {
  int length = std::max(1, p.Length);
  std::string fresh;
  std::string& code = p.Value != nullptr ? *p.Value : fresh;
  code = FldDigits(code, length);
  FieldPalette pal = FldPal(kit);
  pal.radius = 8;
  gui::El col = ui.Column();
  col.Gap(8);
  gui::El input;
  col.Children([&] {
    gui::El stack = ui.Box("stack");
    stack.Direction(gui::Direction::kRow);
    stack.Children([&] {
      gui::TextInputOptions o;
      o.max_length = 0;
      o.caret_color = gui::Color{};
      o.selection_color = gui::Color{};
      o.composition_color = gui::Color{};
      bool pasted = false;
      o.paste_hook = [length, &code, &pasted](std::string& text) {
        // A paste replaces the whole code with its digits.
        code = FldDigits(text, length);
        pasted = true;
        return false;
      };
      input = ui.TextInput(code, o, "input");
      if (pasted) ui.MarkChanged(input);
      input.Absolute(0, 0, 0, 0).ZIndex(1).TextColor(gui::Color{}).FocusRingOff();
      input.Disabled(p.Disabled).AutoDim(false);
      input.AccessibleName(p.Label).Invalid(p.Invalid);
      if (p.AutoFocus) input.Autofocus();
      bool focused = input.Focused();
      int digits = int(code.size());
      int caret = std::min(digits, length - 1);
      gui::El boxes = ui.Row("boxes");
      // The cells only mirror the input's value, which already carries it.
      boxes.AlignItems(gui::Align::kCenter).Gap(6).PassThrough().AccessibilityHidden();
      boxes.Children([&] {
        for (int i = 0; i < length; ++i) {
          if (length % 2 == 0 && i > 0 && i == length / 2) {
            ui.Box("sep").Size(10, 2).Radius(1).Background(pal.hint).Margin(
                gui::Insets{0, 4, 0, 4});
          }
          gui::El cell = ui.Box(gui::Key::Index(i));
          cell.Size(40, 48).Center().FontSize(22).FontWeight(700).TextColor(pal.fg);
          FldStyle(kit, cell, focused && i == caret, p.Invalid, p.Disabled, pal);
          if (p.Invalid) cell.TextColor(pal.danger);
          cell.Children([&] {
            if (i < digits) {
              ui.Text(std::string_view(code).substr(size_t(i), 1), "digit");
            } else if (i == caret && focused && !p.Disabled) {
              ui.Box("caret").Size(1.5f, 22).Background(pal.accent);
            }
          });
        }
      });
    });
  });
  std::string filtered = FldDigits(code, length);
  if (filtered != code) {
    code = filtered;
    ui.RequestFrame();
  }
  FieldResult r = FromInput(col, input);
  r.Escaped = false;
  return r;
}

}  // namespace zuvi::desktopkit
