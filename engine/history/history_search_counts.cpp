// CountHistorySearches and ListHistorySearchCandidates: the companions of a search bar.
#include <vector>

#include "base/text.h"
#include "engine/core/error.h"
#include "engine/history/history.h"
#include "engine/history/history_cursor.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_search.h"
#include "engine/history/history_search_internal.h"
#include "engine/history/search_documents.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr size_t kMaxCountQueries = 32;
constexpr int64_t kCountDeadlineMs = 4000;
constexpr int64_t kCandidatesDeadlineMs = 2000;
constexpr size_t kMaxPrefixBytes = 4096;
// Favourites have their own place in the views; the tag catalogue never offers it.
constexpr std::string_view kExcludedCandidateTag = "favorite";

}  // namespace

base::Result<HistorySearchCounts> HistorySearchService::CountHistorySearches(
    const base::Context& ctx, const HistorySearchCountsRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kSettled));
  auto [dctx, cancel] = base::WithTimeout(ctx, kCountDeadlineMs);
  CancelOnExit end_deadline{cancel};
  if (req.queries.size() > kMaxCountQueries) {
    return Fail(codes::kInvalidArgument, "too many search count queries");
  }
  std::vector<store::SearchFilter> filters;
  filters.reserve(req.queries.size());
  for (const HistorySearchQuery& q : req.queries) {
    ZUVI_ASSIGN_OR_RETURN(HistorySearchQuery normal, NormalizeSearch(q));
    filters.push_back(ToStoreSearchFilter(normal));
  }
  const int64_t now = clock_.Now();
  // The store counts equal filters once and repeats the figure.
  auto counts = Db().CountHistorySearches(dctx, filters, now, SearchDeriverFor(hist_.Dir()),
                                          SearchTextOpenerFor(hist_.Dir()));
  if (!counts) return base::Err(SearchError(dctx, counts.error()));
  HistorySearchCounts out;
  out.counts = std::move(counts->Counts);
  out.history_revision = counts->Revision;
  out.evaluated_at_ms = now;
  return out;
}

base::Result<HistorySearchCandidatesPage> HistorySearchService::ListHistorySearchCandidates(
    const base::Context& ctx, const HistorySearchCandidatesRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kSettled));
  auto [dctx, cancel] = base::WithTimeout(ctx, kCandidatesDeadlineMs);
  CancelOnExit end_deadline{cancel};
  if ((req.field != "tag" && req.field != "source" && req.field != "extension") ||
      req.prefix.size() > kMaxPrefixBytes || req.prefix.find('\0') != std::string::npos ||
      !base::ValidUTF8(req.prefix)) {
    return Fail(codes::kInvalidArgument, "invalid search catalogue request");
  }
  ZUVI_ASSIGN_OR_RETURN(const int limit, HistoryItemService::PageLimit(
                                             req.limit, "search limit must be between 1 and 200"));
  const std::string prefix = FoldSearchText(req.prefix);
  const std::vector<std::string> key_form = {req.field, prefix};
  const std::string key =
      "catalogue:" + Sha256Hex(base::json::Marshal(key_form).value_or(std::string()));

  std::string after;
  if (!req.cursor.empty()) {
    auto payload = OpenCursor(hist_.CursorKey(), req.cursor);
    if (!payload) return Fail(codes::kInvalidArgument, "invalid catalogue cursor");
    if (payload->i != instance_id_) {
      return Fail(codes::kResourceExpired, "catalogue cursor belongs to another instance");
    }
    if (payload->f != key) return Fail(codes::kConflict, "catalogue query changed");
    after = std::move(payload->search_after);
  }
  const int64_t now = clock_.Now();
  auto rows = Db().SearchCandidates(dctx, req.field, prefix, after, kExcludedCandidateTag,
                                    limit + 1, now, SearchDeriverFor(hist_.Dir()));
  if (!rows) return base::Err(SearchError(dctx, rows.error()));

  HistorySearchCandidatesPage page;
  page.history_revision = rows->Revision;
  page.evaluated_at_ms = now;
  std::vector<store::SearchCandidate>& found = rows->Rows;
  if (found.size() > static_cast<size_t>(limit)) {
    found.resize(static_cast<size_t>(limit));
    page.next_cursor =
        SealCursor(hist_.CursorKey(), {found.back().Key, instance_id_, key, 0, 0, 0});
  }
  page.candidates.reserve(found.size());
  for (store::SearchCandidate& row : found) {
    HistorySearchCandidate& c = page.candidates.emplace_back();
    c.value = std::move(row.Value);
    c.label = std::move(row.Label);
    if (!row.Kind.empty()) c.source = HistorySearchSource{std::move(row.Kind), row.DeviceID};
  }
  return page;
}

}  // namespace zuvi::engine
