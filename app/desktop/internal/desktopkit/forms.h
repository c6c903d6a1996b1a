// The desktop kit's selects and single-line text entry: the select (keeps its value itself when
// the caller binds none), the unlabelled text field, the labelled form field (with its own
// drawing and a reveal button for secrets), the one-cell-per-digit code field, and the token
// colours and digit filter they use.
//
// State: element-local only — the select's and text field's own text under "value", the secret
// form field's revealed flag under "desktopkit.revealed". Everything else belongs to the caller.
// Thread safety: UI thread of the window being built.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/field_look.h"

namespace zuvi::desktopkit {

struct SelectItem {
  std::string Value;
  std::string Label;
};

struct SelectProps {
  std::vector<SelectItem> Items;
  std::string* Value = nullptr;  // absent: the select keeps the text itself
  std::string Label;             // accessible name only
  std::string Placeholder;
  std::string Current;  // the item in force while Value names none (SelectSpec::Current)
  bool Disabled = false;
  bool Small = false;
  float Height = 0;   // of the trigger; 0: the size's own
  float Radius = -1;  // of the trigger's corners; below 0: the size's own
};

// The trigger and whether the bound text changed in this frame.
std::pair<gui::El, bool> Select(const Kit& kit, gui::Ui& ui, const SelectProps& props);

struct FormFieldProps {
  std::string Label;
  std::string* Value = nullptr;  // required
  bool Secret = false;
  std::string RevealLabel;
  std::string HideLabel;
  std::string Placeholder;
  std::string Hint;
  std::string Error;
  bool Disabled = false;
  bool AutoFocus = false;
};

struct CodeFieldProps {
  std::string Label;
  int Length = 6;  // below 1 counts as 1
  std::string* Value = nullptr;
  bool Invalid = false;
  bool Disabled = false;
  bool AutoFocus = false;
};

// value absent: the text lives under "value" on the field's column. max_length 0: no limit.
FieldResult TextField(const Kit& kit, gui::Ui& ui, std::string_view label, std::string* value,
                      std::string_view placeholder, int max_length, bool password, bool autofocus,
                      bool disabled, std::string_view error);
FieldResult FormField(const Kit& kit, gui::Ui& ui, const FormFieldProps& props);
FieldResult CodeField(const Kit& kit, gui::Ui& ui, const CodeFieldProps& props);

// The chip colours (background, text) of a tag colour inside fields: "#..." custom colours (text
// in the colour, background at 0.18 of its alpha), the named status colours ("green" is "lime"),
// else the neutral pair.
std::pair<gui::Color, gui::Color> FldTagInk(const Kit& kit, std::string_view color);
// The digits of text: full-width digits become ASCII, other characters are dropped, at most max.
std::string FldDigits(std::string_view text, int max);

}  // namespace zuvi::desktopkit
