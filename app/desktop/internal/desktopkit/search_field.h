// The plain search field, search token chips with their remove button, the suggestion list
// drawn in a field's popup with its colour picker, and the combo field built on it. The lists never
// filter, sort or handle keys: the caller decides which suggestions to show, moves the highlight
// through its own key handler and acts on the picked index.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/field_look.h"
#include "app/desktop/internal/desktopkit/indicator.h"

namespace zuvi::desktopkit {

// The plain search field is never narrower than this.
inline constexpr float kSearchFieldMinWidth = 160;

FieldResult SearchField(const Kit& kit, gui::Ui& ui, std::string_view label, std::string* value,
                        std::string_view placeholder, std::string_view trailing_hint,
                        bool disabled);
// One filter chip; removed is true in the frame its remove button was clicked.
std::pair<gui::El, bool> SearchToken(const Kit& kit, gui::Ui& ui, std::string_view field,
                                     std::string_view value, int kind,
                                     std::string_view remove_label);
bool FldRemoveButton(const Kit& kit, gui::Ui& ui, std::string_view label, gui::Color color);

// The colour choice offered under a create row; the picker writes *Value.
struct ComboFieldCreateColor {
  std::string Label;
  std::vector<TagColor> Colors;
  TagColor* Value = nullptr;
};

struct SuggestOptions {
  std::string_view label;
  std::string_view footer;
  std::string_view feedback;
  bool swatches = false;
  std::string_view query;
  int* highlighted = nullptr;                     // required
  const ComboFieldCreateColor* create = nullptr;  // drawn under create rows when it has a Value
  bool enterHint = false;
};

// Dresses a popup surface.
gui::El& FldPopup(const Kit& kit, gui::El& popup, float min_width, const FieldPalette& pal);
// The suggestion rows; returns the index clicked this frame, or -1. The pointer entering a row
// highlights it once; the highlighted row is scrolled into view when the highlight moved.
int FldSuggestions(const Kit& kit, gui::Ui& ui, const std::vector<SearchSuggestion>& items,
                   const SuggestOptions& opts);
// The swatch row of a create row: a click on a colour writes it to *create.Value.
void FldCreateColors(const Kit& kit, gui::Ui& ui, const ComboFieldCreateColor& create,
                     const FieldPalette& pal);

struct ComboFieldProps {
  std::string Label;
  std::string Prefix;  // drawn before the input; empty for none
  std::string Placeholder;
  std::string* Value = nullptr;
  std::vector<SearchSuggestion> Suggestions;
  int* Highlighted = nullptr;  // absent: no row stays highlighted
  // Offered every key press in the input before the input takes it (Escape too while the popup
  // is open); true consumes it. The record carries the key and modifiers only.
  std::function<bool(const SearchFieldKey&)> OnKey;
  ComboFieldCreateColor* CreateColor = nullptr;
  int MaxLength = 0;  // code points; 0 or less: none
  std::string Footer;
  bool AutoFocus = false;
  bool Above = false;  // the popup opens above the field
};

struct ComboFieldResult {
  gui::El Element;
  gui::El Input;
  bool Changed = false;
  int Picked = -1;       // the suggestion clicked this frame
  bool Blurred = false;  // the input lost the focus this frame
};

// A compact pill-shaped field that always shows the active ring; its popup lists the suggestions
// (swatch rows, create rows with the colour picker) exactly while the input has the focus and
// there are suggestions. State: the input's focus of the last frame under "desktopkit.focus".
ComboFieldResult ComboField(const Kit& kit, gui::Ui& ui, const ComboFieldProps& props);

}  // namespace zuvi::desktopkit
