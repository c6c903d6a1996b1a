// Ways to widen a search that found nothing: one candidate per constraint in force, each made by
// dropping or widening that one constraint on a copy of the search conditions, with the number of
// items the changed search finds (from the live model's count cache).
//
// Thread safety: UI thread only (labels and counts read the view).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/conditions.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::historyempty {

inline constexpr size_t kMaxActiveRelaxations = 4;

struct Relaxation {
  std::string id;  // "scope", "time", "type", "source", "tag", "extension", "favorite", "query"
  std::string label;
  SearchConditions conditions;  // the search after the change
  HistorySearchQuery query;
  int64_t count = 0;  // 0 while the cache has no count for query
  // Makes the same change to the view; the caller then brings the search box in line.
  std::function<void(ViewState&)> apply;
};

// Every candidate for the view's conditions, in the fixed order, whatever their counts.
std::vector<Relaxation> BuildRelaxationCandidates(const ViewState& v);
// The first four candidates with a count above 0, in candidate order.
std::vector<Relaxation> ActiveRelaxations(const ViewState& v);
// The queries whose counts the candidates need: none when nothing narrows the view or the kind
// filter cannot be searched.
std::vector<HistorySearchQuery> SearchRelaxationQueries(const ViewState& v);
// Whether the counts of the candidates are wanted now: the page lists nothing, no load runs in
// the foreground, a search or filter narrows it, the kind can be searched and no read failed.
// The search bar adds SearchRelaxationQueries to its count request then.
bool WantsRelaxationCounts(const ViewState& v);
// The count cached for the query of c, or 0.
int64_t CandidateMatchCount(const ViewState& v, const SearchConditions& c);
// The translated label the search values give a time bucket; the value itself when unknown.
std::string TimeRangeLabel(const ViewState& v, std::string_view value);

// The labels of the tag filter's parts other than the scope's own tag, joined with ", ".
std::string ExtraTagLabels(const ViewState& v, const SearchConditions& c);

// Makes the change to the view's own conditions.
std::function<void(ViewState&)> ChangeOfView(ConditionChange change);

// Writes the conditions back into the view (scope, filters, search text and chips).
void StoreSearchConditions(ViewState& v, const SearchConditions& c);

}  // namespace zuvi::desktopui::historyempty
