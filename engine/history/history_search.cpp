#include "engine/history/history_search.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "engine/core/error.h"
#include "engine/core/tags.h"
#include "engine/history/history.h"
#include "engine/history/history_cursor.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_search_internal.h"
#include "engine/history/search_documents.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr size_t kMaxTerms = 16;
constexpr size_t kMaxListed = 64;
constexpr size_t kMaxTermBytes = 4096;
constexpr size_t kMaxTermsBytes = 8192;
constexpr size_t kMaxExtensionBytes = 64;
constexpr size_t kMaxDeviceIDBytes = 256;
constexpr int64_t kSearchDeadlineMs = 2000;

constexpr std::array<std::string_view, 6> kSearchTypes = {
    "text", "richtext", "image", "files", "directory", "directory_reference"};

template <typename T>
void SortUnique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Valid UTF-8 of at most max bytes without NUL.
bool CleanText(std::string_view s, size_t max) {
  return s.size() <= max && s.find('\0') == std::string_view::npos && base::ValidUTF8(s);
}

// The lowered code points of s (one per code point of s).
std::vector<char32_t> LoweredRunes(std::string_view s) {
  const std::string folded = FoldSearchText(s);
  std::vector<char32_t> out;
  out.reserve(folded.size());
  for (auto [rune, offset, size] : base::Runes(folded)) out.push_back(rune);
  return out;
}

}  // namespace

base::Result<HistorySearchQuery> NormalizeSearch(const HistorySearchQuery& query) {
  const auto bad = [] { return Fail(codes::kInvalidArgument, "invalid history search query"); };
  if (query.text_terms.size() > kMaxTerms || query.types.size() > kMaxListed ||
      query.tags.size() > kMaxListed || query.sources.size() > kMaxListed ||
      query.extensions.size() > kMaxListed) {
    return bad();
  }
  HistorySearchQuery out;

  size_t term_bytes = 0;
  for (const std::string& term : query.text_terms) {
    if (!CleanText(term, kMaxTermBytes)) return bad();
    term_bytes += term.size();
    if (!term.empty()) out.text_terms.push_back(FoldSearchText(term));
  }
  if (term_bytes > kMaxTermsBytes) return bad();
  SortUnique(out.text_terms);

  out.types = query.types;
  SortUnique(out.types);
  for (const std::string& t : out.types) {
    if (std::find(kSearchTypes.begin(), kSearchTypes.end(), t) == kSearchTypes.end()) return bad();
  }

  auto tags = NormalizeTags(query.tags);
  if (!tags) return bad();
  out.tags = std::move(*tags);

  if (query.tag_match.empty() || query.tag_match == "all") {
    out.tag_match = "all";
  } else if (query.tag_match == "any") {
    out.tag_match = out.tags.empty() ? "all" : "any";
  } else {
    return bad();
  }

  for (std::string_view ext : query.extensions) {
    if (ext.starts_with('.')) ext.remove_prefix(1);
    std::string lowered = FoldSearchText(ext);
    if (lowered.empty() || !CleanText(lowered, kMaxExtensionBytes) ||
        lowered.find_first_of("/\\") != std::string::npos) {
      return bad();
    }
    out.extensions.push_back(std::move(lowered));
  }
  SortUnique(out.extensions);

  for (const HistorySearchSource& s : query.sources) {
    if (s.kind == "local" || s.kind == "external" || s.kind == "migration") {
      if (!s.device_id.empty()) return bad();
    } else if (s.kind == "device") {
      if (s.device_id.empty() || !CleanText(s.device_id, kMaxDeviceIDBytes)) return bad();
    } else {
      return bad();
    }
  }
  out.sources = query.sources;
  SortUnique(out.sources);  // by kind, then device ID

  if (query.created_from_ms < 0 || query.created_before_ms < 0 ||
      (query.created_from_ms > 0 && query.created_before_ms > 0 &&
       query.created_from_ms >= query.created_before_ms)) {
    return bad();
  }
  out.created_from_ms = query.created_from_ms;
  out.created_before_ms = query.created_before_ms;
  return out;
}

std::string SearchKey(const HistorySearchQuery& normalised) {
  return Sha256Hex(base::json::Marshal(normalised).value_or(std::string()));
}

store::SearchFilter ToStoreSearchFilter(const HistorySearchQuery& q) {
  store::SearchFilter f;
  f.Filter.Tags = q.tags;
  f.Filter.FromMs = q.created_from_ms;
  f.Filter.BeforeMs = q.created_before_ms;
  f.Terms = q.text_terms;
  f.Types = q.types;
  f.Extensions = q.extensions;
  f.TagAny = q.tag_match == "any";
  f.Sources.reserve(q.sources.size());
  for (const HistorySearchSource& s : q.sources) f.Sources.push_back({s.kind, s.device_id});
  return f;
}

HistorySearchPreview SearchPreview(std::string_view text, const std::vector<std::string>& terms) {
  HistorySearchPreview out;
  out.text = std::string(text);
  if (terms.empty() || text.empty()) return out;
  const std::vector<char32_t> runes = LoweredRunes(text);
  std::vector<std::vector<char32_t>> term_runes;
  term_runes.reserve(terms.size());
  for (const std::string& t : terms) term_runes.push_back(LoweredRunes(t));
  for (size_t pos = 0; pos < runes.size(); ++pos) {
    for (const std::vector<char32_t>& t : term_runes) {
      if (t.empty() || t.size() > runes.size() - pos ||
          !std::equal(t.begin(), t.end(), runes.begin() + static_cast<ptrdiff_t>(pos))) {
        continue;
      }
      const int start = static_cast<int>(pos);
      const int end = static_cast<int>(pos + t.size());
      if (!out.highlights.empty() && start <= out.highlights.back().end) {
        out.highlights.back().end = std::max(out.highlights.back().end, end);
      } else {
        out.highlights.push_back({start, end});
      }
    }
  }
  return out;
}

base::Error SearchError(const base::Context& ctx, const base::Error& err) {
  if (ctx.Done()) return CtxErr(ctx.Err().error());
  if (err.Is(store::kErrSearchIncomplete)) {
    return NewErr(codes::kUnavailable, "the search index is incomplete");
  }
  return NewErr(codes::kUnavailable, "cannot read history search");
}

base::Result<HistorySearchPage> HistorySearchService::SearchHistory(
    const base::Context& ctx, const HistorySearchRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kSettled));
  auto [dctx, cancel] = base::WithTimeout(ctx, kSearchDeadlineMs);
  CancelOnExit end_deadline{cancel};
  ZUVI_ASSIGN_OR_RETURN(HistorySearchQuery query, NormalizeSearch(req.query));
  ZUVI_ASSIGN_OR_RETURN(const int limit, HistoryItemService::PageLimit(
                                             req.limit, "search limit must be between 1 and 200"));
  const std::string key = "search:" + SearchKey(query);
  const int64_t now = clock_.Now();

  store::SearchRead read;
  if (!req.cursor.empty()) {
    auto payload = OpenCursor(hist_.CursorKey(), req.cursor);
    if (!payload) return Fail(codes::kInvalidArgument, "invalid search cursor");
    if (payload->i != instance_id_) {
      return Fail(codes::kResourceExpired, "search cursor belongs to another instance");
    }
    if (payload->f != key) return Fail(codes::kConflict, "search query changed");
    read.Upper = payload->u;
    read.After = payload->a;
    read.AfterTime = payload->t;
  }
  read.Filter = ToStoreSearchFilter(query);
  read.NowMs = now;
  read.Limit = limit + 1;
  read.Derive = SearchDeriverFor(hist_.Dir());
  read.OpenText = SearchTextOpenerFor(hist_.Dir());
  auto rows = Db().SearchHistory(dctx, read);
  if (!rows) return base::Err(SearchError(dctx, rows.error()));
  const int64_t upper = read.Upper > 0 ? read.Upper : rows->Upper;

  HistorySearchPage page;
  page.history_revision = rows->Revision;
  page.evaluated_at_ms = now;
  page.index_incomplete = !rows->Ready;
  std::vector<store::SearchHit>& hits = rows->Hits;
  if (hits.size() > static_cast<size_t>(limit)) {
    hits.resize(static_cast<size_t>(limit));
    const store::HistoryItem& last = hits.back().Item;
    page.next_cursor =
        SealCursor(hist_.CursorKey(), {"", instance_id_, key, upper, last.Seq, last.OrderMs});
  }
  page.hits.reserve(hits.size());
  for (store::SearchHit& hit : hits) {
    HistorySearchHit& out = page.hits.emplace_back();
    out.item = items_.Convert(hit.Item);
    out.preview = SearchPreview(hit.Preview, query.text_terms);
    out.preview.match_kind = std::move(hit.MatchKind);
  }
  return page;
}

}  // namespace zuvi::engine
