// The token search field of the history views: active filters as removable tokens in front of the
// text input, suggestions in a popover anchored to the field, a filter button with a count that
// opens the caller's filter panel in the same popover, the focus shortcut hint, a clear button,
// and four forms: the plain field, the unified toolbar bar, the disclosure field of a toolbar
// and the collapsed trigger of a narrow toolbar.
//
// The field owns none of the search's meaning: the caller turns text into tokens, computes
// suggestions, counts filters and decides what every key does (OnKey, offered each non-typing key
// before the input handles it). The field lays out, styles, manages focus and the two popover
// flags, routes Escape and the focus shortcut (Ctrl+F), and reports what happened.
//
// State: Value, Open, Highlighted and FilterOpen belong to the caller; the field keeps
// SearchDisclosureState under "disclosure" (disclosure field) or "unified-focus" (unified bar),
// the last window width under "token-viewport", the input's previous focus under
// "desktopkit.focus" and the disclosure width animation "width".
//
// Thread safety: UI thread of the window being built; the callbacks run on it during the frame.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/search_field.h"

namespace zuvi::desktopkit {

struct TokenSearchFieldProps {
  bool Toolbar = false;
  bool Unified = false;
  bool Compact = false;
  bool Collapsed = false;
  bool NarrowTakeover = false;
  std::string ActiveTooltip;
  bool ReturnFocus = false;
  std::function<void()> OnExpand;
  std::function<void()> OnExit;
  std::string Label;
  std::string Placeholder;
  bool ExternalShortcut = false;
  std::string ShortcutHint;
  std::string* Value = nullptr;
  std::string Feedback;
  std::vector<SearchFieldToken> Tokens;
  std::vector<SearchSuggestion> Suggestions;
  bool* Open = nullptr;
  int* Highlighted = nullptr;
  std::function<bool(const SearchFieldKey&)> OnKey;
  std::function<void(int, int)> OnSelectionChange;
  std::string ClearLabel;
  std::string SuggestionsFooter;
  bool* FilterOpen = nullptr;
  int FilterCount = 0;
  std::string FilterLabel;
  std::function<void(const std::vector<SearchFieldToken>&)> FilterPanel;
  bool Loading = false;
  bool Disabled = false;
};

struct TokenSearchFieldResult {
  gui::El Element;
  gui::El Input;
  bool Focused = false;
  bool Changed = false;
  bool Submitted = false;
  int Picked = -1;
  std::string Removed;
  bool Cleared = false;
};

struct SearchDisclosureState {
  bool Open = false;
  bool Request = false;
  bool WasFocused = false;
  bool ReturnFocus = false;
};

// Width of a text at a size and weight in the kit's UI family.
using TextWidthFn = std::function<float(std::string_view text, float size, int weight)>;
// The width the window's text engine shapes the text at in this frame.
TextWidthFn ShapedTextWidth(gui::Ui& ui);

// The tokens to draw in `available` pixels: all of them when they fit; else a compact copy (no
// field names, "@" before source values) when that fits; else none.
std::vector<SearchFieldToken> FitSearchTokens(const Kit& kit,
                                              const std::vector<SearchFieldToken>& tokens,
                                              float available, float gap, const TextWidthFn& width);

TokenSearchFieldResult TokenSearchField(const Kit& kit, gui::Ui& ui,
                                        const TokenSearchFieldProps& props);

// Whether the field would offer this key to its key handler (keys that do not type text).
bool OffersKey(const gui::KeyPress& key);

}  // namespace zuvi::desktopkit
