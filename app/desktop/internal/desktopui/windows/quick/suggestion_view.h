// The suggestion list for the prefix word being typed (# tag, / type, @ source, on: time, ext:):
// a heading, at most five offers around the highlighted one and the count of the offers after
// them. The best offer shown stands nearest the search field, whichever side of it the list is on.
//
//   flyout content, or under the field in a host of one window: SuggestionListView(ui, kit, s);
//
// Thread safety: UI thread only (inside a window's view function).
#pragma once

#include <utility>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui::quickpanel {

inline constexpr int kSuggestionsShown = 5;

// The offers on show as [first, end) of n offers with the highlight at index d, and the number
// of offers after them.
struct SuggestionWindow {
  int first = 0, end = 0, more = 0;
  friend bool operator==(const SuggestionWindow&, const SuggestionWindow&) = default;
};
SuggestionWindow SuggestionWindowOf(int n, int d);

void SuggestionListView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s);

}  // namespace zuvi::desktopui::quickpanel
