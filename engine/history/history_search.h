// History search: the query records and their JSON form, the query rules shared by search, counts
// and catalogues, previews with highlight ranges, and the engine's SearchHistory,
// CountHistorySearches and ListHistorySearchCandidates.
//
// Matching and ordering run in the store's read-only search snapshot; the engine checks and
// normalises the query, binds cursors to the normalised query and the instance, and builds
// previews. Items whose documents the index does not hold (it is over its budget, or they could not
// be derived when stored) are matched by deriving their documents again from their parts within
// the call's deadline, so that every answer is complete however much text the history holds.
//
// Thread safety: records are values and the free functions reentrant. HistorySearchService may be
// used from any thread at once; it takes no engine lock beyond the history gate's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/history/history.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "engine/history/history_list.h"

namespace zuvi::store {
struct SearchFilter;
}

namespace zuvi::engine {

struct HistorySearchSource {
  std::string kind;       // "local", "device", "external" or "migration"
  std::string device_id;  // only with "device"
  bool operator==(const HistorySearchSource&) const = default;
  auto operator<=>(const HistorySearchSource&) const = default;
};

struct HistorySearchQuery {
  std::vector<std::string> text_terms{};  // every one must occur
  std::vector<std::string> types{};       // any one of "text", "richtext", "image", "files",
                                          // "directory", "directory_reference"
  std::vector<std::string> tags{};
  std::string tag_match{};  // "all" or "any"
  std::vector<HistorySearchSource> sources{};
  std::vector<std::string> extensions{};
  int64_t created_from_ms = 0;    // inclusive, 0 = none
  int64_t created_before_ms = 0;  // exclusive, 0 = none
  bool operator==(const HistorySearchQuery&) const = default;
};

struct HistorySearchRequest {
  HistorySearchQuery query;
  std::string cursor;
  int limit = 0;  // 0 means 50, else 1 to 200
};

// A half-open range of code point positions in the preview text.
struct HistorySearchRange {
  int start = 0;
  int end = 0;
  bool operator==(const HistorySearchRange&) const = default;
};

struct HistorySearchPreview {
  std::string text;
  std::vector<HistorySearchRange> highlights;
  std::string match_kind;  // "base" for the item's own text, else the enrichment document's kind
  bool operator==(const HistorySearchPreview&) const = default;
};

struct HistorySearchHit {
  HistoryItem item;
  HistorySearchPreview preview;
};

struct HistorySearchPage {
  std::vector<HistorySearchHit> hits;
  std::string next_cursor;
  uint64_t history_revision = 0;
  int64_t evaluated_at_ms = 0;
  bool index_incomplete = false;
};

struct HistorySearchCountsRequest {
  std::vector<HistorySearchQuery> queries;
};

struct HistorySearchCounts {
  std::vector<uint64_t> counts;  // one per query, in request order
  uint64_t history_revision = 0;
  int64_t evaluated_at_ms = 0;
};

struct HistorySearchCandidatesRequest {
  std::string field;  // "tag", "source" or "extension"
  std::string prefix;
  std::string cursor;
  int limit = 0;
};

struct HistorySearchCandidate {
  std::string value;                          // what goes into the query
  std::string label;                          // what is shown
  std::optional<HistorySearchSource> source;  // source candidates only
  bool operator==(const HistorySearchCandidate&) const = default;
};

struct HistorySearchCandidatesPage {
  std::vector<HistorySearchCandidate> candidates;
  std::string next_cursor;
  uint64_t history_revision = 0;
  int64_t evaluated_at_ms = 0;
};

// The query checked and put in one canonical form (terms lowered, lists sorted without repeats,
// tag match "all" unless "any" with tags). Errors: invalid_argument "invalid history search
// query".
base::Result<HistorySearchQuery> NormalizeSearch(const HistorySearchQuery& query);
// 64 lower-case hex digits of SHA-256 over the JSON form of value.
std::string SearchKey(const HistorySearchQuery& normalised);
// The store's filter for a normalised query (no cursor window).
store::SearchFilter ToStoreSearchFilter(const HistorySearchQuery& normalised);
// The preview of a snippet: the text unchanged, and the merged ranges where any term occurs
// (compared lowered, per code point). terms must be normalised.
HistorySearchPreview SearchPreview(std::string_view text, const std::vector<std::string>& terms);
// The engine error of a failed store search: a done context gives its CtxErr; an incomplete
// index unavailable "the search index is incomplete"; else unavailable "cannot read history
// search" (neither retryable).
base::Error SearchError(const base::Context& ctx, const base::Error& err);

class HistorySearchService {
 public:
  // Every reference must outlive the service; items converts rows as listing does and
  // instance_id is the engine's, sealed into cursors.
  HistorySearchService(store::Store& db, History& hist, base::Clock& clock, std::string instance_id,
                       HistoryGate& gate, const HistoryItemService& items)
      : db_(db),
        hist_(hist),
        clock_(clock),
        instance_id_(std::move(instance_id)),
        gate_(gate),
        items_(items) {}
  HistorySearchService(const HistorySearchService&) = delete;
  HistorySearchService& operator=(const HistorySearchService&) = delete;

  // Newest first, bounded by 2 seconds.
  base::Result<HistorySearchPage> SearchHistory(const base::Context& ctx,
                                                const HistorySearchRequest& req);
  // At most 32 queries, bounded by 4 seconds; equal normalised queries are counted once.
  base::Result<HistorySearchCounts> CountHistorySearches(const base::Context& ctx,
                                                         const HistorySearchCountsRequest& req);
  // Values for a filter field, in key order, bounded by 2 seconds; never the tag "favorite".
  base::Result<HistorySearchCandidatesPage> ListHistorySearchCandidates(
      const base::Context& ctx, const HistorySearchCandidatesRequest& req);

 private:
  store::Store& Db() { return db_; }

  store::Store& db_;
  History& hist_;
  base::Clock& clock_;
  const std::string instance_id_;
  HistoryGate& gate_;
  const HistoryItemService& items_;
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchSource> {
  using S = zuvi::engine::HistorySearchSource;
  static constexpr auto kList =
      FieldList{Field("kind", &S::kind), Field("device_id", &S::device_id, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchQuery> {
  using Q = zuvi::engine::HistorySearchQuery;
  static constexpr auto kList =
      FieldList{Field("text_terms", &Q::text_terms, kOmitEmpty),
                Field("types", &Q::types, kOmitEmpty),
                Field("tags", &Q::tags, kOmitEmpty),
                Field("tag_match", &Q::tag_match, kOmitEmpty),
                Field("sources", &Q::sources, kOmitEmpty),
                Field("extensions", &Q::extensions, kOmitEmpty),
                Field("created_from_ms", &Q::created_from_ms, kOmitEmpty),
                Field("created_before_ms", &Q::created_before_ms, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchRequest> {
  using R = zuvi::engine::HistorySearchRequest;
  static constexpr auto kList =
      FieldList{Field("query", &R::query), Field("cursor", &R::cursor, kOmitEmpty),
                Field("limit", &R::limit, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchRange> {
  using R = zuvi::engine::HistorySearchRange;
  static constexpr auto kList = FieldList{Field("start", &R::start), Field("end", &R::end)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchPreview> {
  using P = zuvi::engine::HistorySearchPreview;
  static constexpr auto kList =
      FieldList{Field("text", &P::text), Field("highlights", &P::highlights),
                Field("match_kind", &P::match_kind, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchHit> {
  using H = zuvi::engine::HistorySearchHit;
  static constexpr auto kList = FieldList{Field("item", &H::item), Field("preview", &H::preview)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchPage> {
  using P = zuvi::engine::HistorySearchPage;
  static constexpr auto kList =
      FieldList{Field("hits", &P::hits), Field("next_cursor", &P::next_cursor, kOmitEmpty),
                Field("history_revision", &P::history_revision, kString),
                Field("evaluated_at_ms", &P::evaluated_at_ms),
                Field("index_incomplete", &P::index_incomplete, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchCountsRequest> {
  using R = zuvi::engine::HistorySearchCountsRequest;
  static constexpr auto kList = FieldList{Field("queries", &R::queries)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchCounts> {
  using C = zuvi::engine::HistorySearchCounts;
  static constexpr auto kList = FieldList{Field("counts", &C::counts),
                                          Field("history_revision", &C::history_revision, kString),
                                          Field("evaluated_at_ms", &C::evaluated_at_ms)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchCandidatesRequest> {
  using R = zuvi::engine::HistorySearchCandidatesRequest;
  static constexpr auto kList =
      FieldList{Field("field", &R::field), Field("prefix", &R::prefix, kOmitEmpty),
                Field("cursor", &R::cursor, kOmitEmpty), Field("limit", &R::limit, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchCandidate> {
  using C = zuvi::engine::HistorySearchCandidate;
  static constexpr auto kList = FieldList{Field("value", &C::value), Field("label", &C::label),
                                          Field("source", &C::source, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistorySearchCandidatesPage> {
  using P = zuvi::engine::HistorySearchCandidatesPage;
  static constexpr auto kList = FieldList{Field("candidates", &P::candidates),
                                          Field("next_cursor", &P::next_cursor, kOmitEmpty),
                                          Field("history_revision", &P::history_revision, kString),
                                          Field("evaluated_at_ms", &P::evaluated_at_ms)};
};
