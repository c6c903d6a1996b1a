// The search catalogue (suggestion values known to the service), match counts of trial queries
// and the sidebar counts, each cache with at most one request in flight.
//
// Thread safety: UI thread only; the requests run on short threads of the live model.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/live/search_words.h"

namespace zuvi::desktopui {

struct ViewState;
struct LiveState;

inline constexpr size_t kMaxCountQueries = 32;
inline constexpr int64_t kCatalogueTimeoutMs = 6'000;
inline constexpr int64_t kCountTimeoutMs = 4'000;
inline constexpr int64_t kCountRetryMs = 1'000;

std::vector<HistorySearchCandidate> MergeSearchCandidates(
    const std::vector<HistorySearchCandidate>& base,
    const std::vector<HistorySearchCandidate>& extra);
std::vector<SearchCandidate> LiveSearchValues(const ViewState& v);
// The history the catalogue describes: the service and its history revision as of the last page
// read. The catalogue is of the whole history, whatever the search, so only this moves it.
std::string CatalogueRevision(const LiveState& live);
void RequestCounts(ViewState& v, std::vector<HistorySearchQuery> queries);
// The counts the history page's headings show (the search's total, a day's): kept until the next
// answer, so that they do not blink as rows load, and asked again when the history or the queries
// change (at most kMaxCountQueries of them).
void RequestHeadingCounts(ViewState& v, std::vector<HistorySearchQuery> queries);
// Every tag's count (the tag manager's), asked in as many calls as the tags need.
void RequestTagCounts(ViewState& v);
std::pair<uint64_t, bool> CountFor(const LiveState& live, const HistorySearchQuery& q);
int SearchTokenKind(std::string_view dimension);

}  // namespace zuvi::desktopui
