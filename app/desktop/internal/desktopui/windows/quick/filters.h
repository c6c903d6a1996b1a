// The query half of the panel model: the prefix words of the typed text, the free text that is
// searched, the suggestions offered for the word being typed, and the operations that turn them
// into filter chips or drop them again.
//
// Thread safety: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "app/desktop/internal/desktopui/windows/quick/words.h"

namespace zuvi::desktopui::quickpanel {

// A candidate while suggestions are built.
struct Candidate {
  Filter filter;
  std::string match_dim;
  std::string match_value;
  std::string display_label;  // translated
  std::string raw_label;      // the stored name, matched too
};

// The five type labels and the nine time labels, in the order they are offered.
struct LabelWord {
  std::string_view label;
  std::string_view word;  // the English word (types) or the time key (times)
};
const std::vector<LabelWord>& TypeLabels();
const std::vector<LabelWord>& TimeLabels();

// The query text or caret changed: reopens the suggestions and arms the search debounce.
void QueryChanged(PanelState& s);
// The prefix word the caret is in, else the last one not yet followed by white space.
std::optional<PanelWord> ActivePrefixWord(const PanelState& s);
// The free text that is searched: the query without a prefix word still being completed.
std::string LiteralQuery(PanelState& s);
// The offered filters, recomputed only when what they depend on changed.
const std::vector<Filter>& Suggestions(PanelState& s);
std::vector<Filter> BuildSuggestions(const PanelState& s);
std::vector<Candidate> TagSuggestionCandidates(const PanelState& s);
std::vector<Candidate> SourceSuggestionCandidates(const PanelState& s);
std::vector<Candidate> ExtensionSuggestionCandidates(const PanelState& s);

void Accept(PanelState& s, const Filter& f);
// Tab (backward false) or Shift+Tab in the search box.
void Tab(PanelState& s, bool backward);
void Clear(PanelState& s);
void Relax(PanelState& s, std::string_view dimension);
void ToggleFavoriteFilter(PanelState& s);
void SetFavoriteFilter(PanelState& s, bool on);
bool HasActiveFilter(const PanelState& s);
// Orders the chips by dimension and folds a lone type chip into the type filter.
void NormalizeFilters(PanelState& s);

}  // namespace zuvi::desktopui::quickpanel
