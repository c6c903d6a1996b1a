// The plain search field, search token chips with their remove button, and the suggestion list
// drawn in a field's popup. The lists never filter, sort or handle keys: the caller decides which
// suggestions to show, moves the highlight through its own key handler and acts on the picked
// index.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/field_look.h"

namespace zuvi::desktopkit {

FieldResult SearchField(const Kit& kit, gui::Ui& ui, std::string_view label, std::string* value,
                        std::string_view placeholder, std::string_view trailing_hint,
                        bool disabled);
// One filter chip; removed is true in the frame its remove button was clicked.
std::pair<gui::El, bool> SearchToken(const Kit& kit, gui::Ui& ui, std::string_view field,
                                     std::string_view value, int kind,
                                     std::string_view remove_label);
bool FldRemoveButton(const Kit& kit, gui::Ui& ui, std::string_view label, gui::Color color);

struct SuggestOptions {
  std::string_view label;
  std::string_view footer;
  std::string_view feedback;
  bool swatches = false;
  std::string_view query;
  int* highlighted = nullptr;  // required
  bool enterHint = false;
};

// Dresses a popup surface.
gui::El& FldPopup(const Kit& kit, gui::El& popup, float min_width, const FieldPalette& pal);
// The suggestion rows; returns the index clicked this frame, or -1. The pointer entering a row
// highlights it once; the highlighted row is scrolled into view when the highlight moved.
int FldSuggestions(const Kit& kit, gui::Ui& ui, const std::vector<SearchSuggestion>& items,
                   const SuggestOptions& opts);

}  // namespace zuvi::desktopkit
