#include "app/desktop/internal/desktopui/workspaces/history/search/candidate_labels.h"

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::search {

CandidateLabels::CandidateLabels(const ViewState& v) : v_(v) {
  // The first record of an ID wins, as FindTag has it.
  for (const TagInfo& t : LiveHistoryRows(v).tags) tags_.emplace(t.id, &t);
}

std::string CandidateLabels::Of(const SearchCandidate& c) const {
  if (c.dimension != "tag") return SearchCandidateLabel(v_, c.dimension, c.value, c.label);
  auto it = tags_.find(c.value);
  if (it == tags_.end()) return c.value;
  const TagInfo& t = *it->second;
  // As TagLabel names it: a built-in tag in its translation as a tag ("Files", not "File").
  return t.builtin ? TrIn(v_, "tag", t.name) : t.name;
}

}  // namespace zuvi::desktopui::search
