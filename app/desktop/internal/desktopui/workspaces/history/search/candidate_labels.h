// The display labels of search candidates, as SearchCandidateLabel gives them, for a whole list at
// once: a tag's label comes from an index of the view's tags built once, since the catalogue can
// hold thousands of tags and each lookup would otherwise walk it.
//
// Thread safety: UI thread only; an instance must not outlive the view's tag list or see it change.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "app/desktop/internal/desktopui/live/search_words.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::search {

class CandidateLabels {
 public:
  explicit CandidateLabels(const ViewState& v);
  std::string Of(const SearchCandidate& c) const;

 private:
  const ViewState& v_;
  std::unordered_map<std::string_view, const TagInfo*> tags_;
};

}  // namespace zuvi::desktopui::search
