// The search bar's model over the view's search record: the ranked candidates of the operator
// word under the cursor, turning words and picked suggestions into conditions, the condition
// tokens, and what the field's keys do.
//
// Every function keeps the record consistent: a change the model makes to the text or the cursor
// sets `restore`, so that the field puts the cursor back and takes the focus on its next frame.
//
// Thread safety: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/field_look.h"
#include "app/desktop/internal/desktopui/live/search_words.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::search {

// The view's offers of a dimension that match the typed partial, best first (ties keep the
// offers' order); for "tag" the favourites offer too, first when nothing is typed.
std::vector<SearchCandidate> SearchCandidates(const ViewState& v, std::string_view dimension,
                                              std::string_view partial);

// The operator word under the record's cursor.
std::optional<SearchWord> Active(const SearchBoxState& s);
// Replaces the characters [from, to) of the text; the cursor goes after the inserted text.
void Replace(SearchBoxState& s, std::string_view text, int from, int to);

// Recomputes the options, writes the view's query and clamps the highlight. The first call takes
// the view's query over as the text.
void Refresh(ViewState& v);
// Turns the option at index into a condition (tags and favourites toggle) and removes the word
// under the cursor; an index outside the options does nothing.
void Apply(ViewState& v, int index);
// Processes an edit of the text: committed operator words before the cursor that name an offer
// exactly become conditions and leave the text.
void Change(ViewState& v, int start, int end);
// The field's text became text, its cursor span start..end (code points): processed as Change.
void Edit(ViewState& v, std::string_view text, int start, int end);
// Removes every condition and the text.
void Clear(ViewState& v);
// Removes the condition of one dimension (all selected tags for "tag").
void RemoveBadge(ViewState& v, std::string_view dimension);

// The active conditions as the field's tokens: favourites, type, tags, source, time, extension.
std::vector<desktopkit::SearchFieldToken> Tokens(const ViewState& v);
// One key of the field; true when consumed.
bool Key(ViewState& v, const desktopkit::SearchFieldKey& key);

}  // namespace zuvi::desktopui::search
