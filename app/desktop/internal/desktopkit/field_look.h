// The look shared by the kit's search fields: the field palette, the state look of a field
// container, the borderless inner input, the chip colours of search-token kinds, and the search
// field records (tokens, suggestions, the key record handed to a field's key handler).
//
// Thread safety: UI thread of the window being built; the records are plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/input.h"

namespace zuvi::desktopkit {

// What a search token or suggestion filters on; only colours chips.
enum SearchTokenKind : int {
  TokenText = 0,
  TokenTag = 1,
  TokenSource = 2,
  TokenTime = 3,
  TokenType = 4,
  TokenFlag = 5,
};

struct FieldPalette {
  gui::Color bg, fg, fg2, hint, edge, underline, focus, accent, danger, fill, hover, press, popup;
  float h = 0, radius = 0, padX = 0, size = 0, popupRadius = 0;
};

struct FieldResult {
  gui::El Element;
  gui::El Input;
  bool Changed = false;
  bool Submitted = false;
  bool Escaped = false;
};

struct SearchFieldToken {
  std::string ID;
  std::string Field;
  std::string Value;
  SearchTokenKind Kind = TokenText;
  std::string RemoveLabel;  // empty: no remove button
};

struct SearchSuggestion {
  std::string Swatch;
  std::string ID;
  std::string Label;
  std::string Group;
  std::string Detail;
  SearchTokenKind Kind = TokenText;
  bool Selected = false;
  bool Muted = false;
  bool Create = false;
};

// A key offered to a field's key handler before the text input handles it.
struct SearchFieldKey {
  gui::KeyCode Key = gui::KeyCode::kUnknown;
  uint8_t Mods = gui::kModNone;
  std::string Text;
  int Start = 0, End = 0;  // the input's selection, code points
  bool Shift() const { return Mods & gui::kModShift; }
};

FieldPalette FldPal(const Kit& kit);
// Dresses a field container for its state (a 2-pixel inset ring; never changes size).
gui::El& FldStyle(const Kit& kit, gui::El& container, bool focused, bool error, bool disabled,
                  const FieldPalette& pal);
// Text input options of the borderless inner input (placeholder in the hint colour).
gui::TextInputOptions FldBareInputOptions(const FieldPalette& pal, std::string_view placeholder);
// Dresses the input element made with those options.
gui::El& FldBareInput(gui::El& input, const FieldPalette& pal);
std::pair<gui::Color, gui::Color> FldKindColors(const Kit& kit, int kind);
gui::Color FldSwatch(const Kit& kit, std::string_view color);

// Chip metrics of tokens and suggestion chips.
struct ChipMetrics {
  float height = 0, fontSize = 0, padX = 9, radius = 6;
};
ChipMetrics FldChipMetrics(const Kit& kit);

}  // namespace zuvi::desktopkit
