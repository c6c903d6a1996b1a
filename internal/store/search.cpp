// History search queries: the search predicate, the readiness check, search pages with previews,
// counts per filter, the catalogues and the listing of unready items.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "base/text.h"
#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/short_index.h"
#include "internal/store/store.h"
#include "internal/store/text_window.h"

namespace zuvi::store {
namespace internal {
namespace {

// The newest matches of a term read to decide whether it is dense.
constexpr int64_t kDenseProbe = 64;
// The most documents of a term listed in a query instead of searching the index again.
constexpr int64_t kMaxListedDocs = 65536;

// Beyond this many unready items the readiness check tests the ready marks in the query itself
// instead of binding the known unready seqs.
constexpr size_t kMaxBoundUnready = 512;

// The items of a set of documents, to be closed with the documents' IDs and "))". The narrow
// (id, item_seq) index answers it: a document's own row holds its texts, so looking the item up
// there reads a page of text per matching document.
const Sql kDocItems =
    "i.seq IN (SELECT d.item_seq FROM history_search_docs d INDEXED BY history_search_doc_item "
    "WHERE d.id IN (";

// The item i has a document whose folded text contains the bound term.
const Sql kContains =
    "EXISTS (SELECT 1 FROM history_search_docs d WHERE d.item_seq = i.seq AND instr(d.folded, ?) "
    "> 0)";

}  // namespace

void SearchPredicate(bool with_text, const SearchRead& read, Predicate& pred) {
  const SearchFilter& f = read.Filter;
  // The predicate's values view into this copy, which the predicate keeps.
  HistoryQuery& q = pred.queries.emplace_back();
  q.Filter = f.Filter;
  if (f.TagAny || pred.tag_sets) q.Filter.Tags.clear();
  q.Upper = read.Upper;
  q.After = read.After;
  q.AfterTime = read.AfterTime;
  q.NowMs = read.NowMs;
  HistoryPredicate(q, pred);
  if (!f.Filter.Tags.empty() && (f.TagAny || pred.tag_sets)) {
    const Sql head = pred.tag_sets
                         ? Sql("i.seq IN (SELECT t.item_seq FROM clip_tags t WHERE t.tag ")
                         : Sql("EXISTS (SELECT 1 FROM clip_tags t WHERE t.item_seq = "
                               "i.seq AND t.tag ");
    if (f.TagAny) {
      pred.AddList(head + Sql("IN ("), f.Filter.Tags);
      pred.conditions.back() += Sql(")");
    } else {
      for (const std::string& tag : f.Filter.Tags) {
        pred.Add(head + Sql("= ?)"));
        pred.args.push_back(V(tag));
      }
    }
  }
  if (!f.Types.empty()) {
    Sql any;
    for (size_t k = 0; k < f.Types.size(); ++k) {
      if (k > 0) any += Sql(" OR ");
      if (f.Types[k] == "richtext") {
        any +=
            Sql("(i.kind = 'text' AND EXISTS (SELECT 1 FROM clip_item_parts p WHERE p.item_seq = "
                "i.seq AND p.mime = 'text/html'))");
      } else {
        any += Sql("i.kind = ?");
        pred.args.push_back(V(f.Types[k]));
      }
    }
    pred.Add(Sql("(") + any + Sql(")"));
  }
  if (!f.Sources.empty()) {
    Sql any;
    for (size_t k = 0; k < f.Sources.size(); ++k) {
      if (k > 0) any += Sql(" OR ");
      const SearchSource& s = f.Sources[k];
      if (s.Kind == "local") {
        any += Sql("i.origin_kind IN ('local_system', 'explicit', 'action')");
      } else if (s.Kind == "device") {
        any += Sql("(i.origin_kind = 'remote_device' AND i.device_id = ?)");
        pred.args.push_back(V(s.DeviceID));
      } else {
        any += Sql("i.origin_kind = ?");
        pred.args.push_back(V(s.Kind));
      }
    }
    pred.Add(Sql("(") + any + Sql(")"));
  }
  if (!with_text) return;
  if (!f.Extensions.empty()) {
    pred.AddList(
        "EXISTS (SELECT 1 FROM history_search_docs d WHERE d.item_seq = i.seq AND "
        "d.extension IN (",
        f.Extensions);
    pred.conditions.back() += Sql(")");
  }
  for (size_t k = 0; k < f.Terms.size(); ++k) {
    const std::string& term = f.Terms[k];
    const size_t runes = base::RuneCount(term);
    const bool dense = k < pred.dense_terms.size() && pred.dense_terms[k];
    const bool listed = k < pred.term_docs.size() && pred.term_docs[k].has_value();
    if (listed && !dense && runes > 0) {
      // The plan already read the index's documents for the term.
      pred.Add(kDocItems + Sql("SELECT value FROM json_each(?)))"));
      pred.args.push_back(V(*pred.term_docs[k]));
    } else if ((runes >= 3 || (runes > 0 && pred.short_ready)) && !dense) {
      // The trigram index matches a phrase of three or more characters exactly (it is case
      // sensitive and the texts are folded), so its documents need no containment re-check; a
      // character or a pair is one token of the short-term index, which holds exactly the
      // documents that contain it.
      const bool trigram = runes >= 3;
      const std::string& phrase = pred.owned.emplace_back(FtsPhrase(term));
      // Uncorrelated, so SQLite computes the set a single time per statement.
      pred.Add(kDocItems +
               (trigram ? Sql("SELECT rowid FROM history_search_fts WHERE history_search_fts "
                              "MATCH ?))")
                        : Sql("SELECT rowid FROM short_idx.short_terms WHERE short_terms MATCH "
                              "?))")));
      pred.args.push_back(V(phrase));
    } else {
      // A short term while the short-term index is incomplete, the empty term, or a term so
      // common that walking the newest items finds a page sooner than the index: scan the
      // folded texts.
      pred.Add(kContains);
      pred.args.push_back(V(term));
    }
  }
}

base::Status PlanTerms(Conn& conn, const base::Context& ctx, const std::vector<std::string>& terms,
                       Predicate& pred) {
  pred.dense_terms.assign(terms.size(), false);
  pred.term_docs.assign(terms.size(), std::nullopt);
  ZUVI_ASSIGN_OR_RETURN(
      int64_t docs, conn.QueryInt64(ctx, "SELECT coalesce(max(id), 0) FROM history_search_docs"));
  // A term found in at least one document of this many gives a page after a short walk.
  const int64_t threshold = std::max<int64_t>(256, docs / 256);
  for (size_t k = 0; k < terms.size(); ++k) {
    const size_t runes = base::RuneCount(terms[k]);
    if (runes == 0 || (runes < 3 && !pred.short_ready)) continue;
    const std::string phrase = FtsPhrase(terms[k]);
    const Value args[] = {V(phrase)};
    ZUVI_ASSIGN_OR_RETURN(
        Rows rows,
        conn.Query(ctx,
                   runes >= 3 ? Sql("SELECT rowid FROM history_search_fts WHERE history_search_fts "
                                    "MATCH ? ORDER BY rowid DESC")
                              : Sql("SELECT rowid FROM short_idx.short_terms WHERE short_terms "
                                    "MATCH ? ORDER BY rowid DESC"),
                   args));
    std::string ids = "[";
    int64_t seen = 0;
    bool complete = true;
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
      if (!more) break;
      const int64_t id = rows.Int64(0);
      ++seen;
      if (seen == kDenseProbe) {
        // The newest matches tell the term's density among the newest documents, which is what
        // a walk from the newest item meets.
        const int64_t span = std::max<int64_t>(1, docs - id + 1);
        if (kDenseProbe * docs >= threshold * span) {
          pred.dense_terms[k] = true;
          break;
        }
      }
      if (seen > kMaxListedDocs) {
        // Too many to list: the query searches the index itself.
        complete = false;
        break;
      }
      if (seen > 1) ids += ',';
      ids += std::to_string(id);
    }
    if (!pred.dense_terms[k] && complete) pred.term_docs[k] = ids + "]";
  }
  return {};
}

}  // namespace internal

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

namespace {

// A count has no order and no cursor window, and every item has its order row: it reads the
// items alone, so that the planner starts from an index's candidate set and looks each candidate
// up once.
const Sql kCountFrom = " FROM clip_items i";

// The characters of a preview, and how many of them come before the match.
constexpr int64_t kPreviewChars = 512;
constexpr int64_t kPreviewLeadIn = 24;
constexpr std::string_view kPreviewCut = "…";

// The byte of text where its n-th character (0-based, counted as CharWindow counts them) begins;
// the text's size when it has fewer.
size_t ByteOfChar(std::string_view text, int64_t n) {
  size_t i = 0;
  // Eight bytes at a time while the character sought lies past them: their characters are the
  // bytes that do not continue one.
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, text.data() + i, sizeof w);
    const int64_t starts = 8 - CountByteMarks(w & ~(w << 1) & kHigh);
    if (starts > n) break;
    n -= starts;
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (n-- == 0) return i;
  }
  return i;
}

// The preview of a text whose match begins at character pos (1-based): kPreviewChars characters
// from kPreviewLeadIn before it, so that the match shows near the start of a row. A start inside
// a word moves back to the word's beginning (the text's own beginning counts) when that is at
// most kPreviewLeadIn further back, so that a link or a word is not shown cut ("ttps://"); a
// preview that still begins after the text's start begins with "…". One read of the value.
base::Result<std::string> PreviewAt(const ReadAtFn& read, int64_t pos) {
  const int64_t from = std::max<int64_t>(1, pos - kPreviewLeadIn);
  const int64_t back = std::max<int64_t>(1, from - kPreviewLeadIn);
  ZUVI_ASSIGN_OR_RETURN(std::string text, CharWindow(read, back, from - back + kPreviewChars));
  size_t at = ByteOfChar(text, from - back);
  if (at > 0) {
    const size_t space = text.find_last_of(" \t\r\n", at - 1);
    if (space != std::string::npos) {
      at = space + 1;
    } else if (back == 1) {
      at = 0;
    }
  }
  const bool cut = back > 1 || at > 0;
  // The shown characters are cut out of the window where they lie.
  text.resize(
      at + ByteOfChar(std::string_view(text).substr(at), cut ? kPreviewChars - 1 : kPreviewChars));
  if (cut) text.replace(0, at, kPreviewCut);
  return text;
}

// The hits of items, each with its preview: the text around the first match of term in the
// item's first matching document (base documents first, then by ID), else its first document
// (PreviewAt). docs lists the items' documents (as FillAll or WalkNewest gives them); a document
// whose position of term the walk gave is not read for it, and the texts are read from their
// front only as far as the match and the window reach, so that a long text is not read whole.
base::Status Previews(Conn& conn, const base::Context& ctx, std::string_view term, PageDocs& docs,
                      std::vector<HistoryItem>& items, std::vector<SearchHit>& hits) {
  hits.clear();
  hits.reserve(items.size());
  if (items.empty()) return {};
  std::optional<db::BlobReader> folded;
  std::optional<db::BlobReader> body;
  // A reader moved to the row, or opened on the first use.
  auto at = [&](std::optional<db::BlobReader>& r, const Sql& column, int64_t id) -> base::Status {
    if (r) return r->Reopen(id);
    ZUVI_ASSIGN_OR_RETURN(db::BlobReader opened,
                          db::BlobReader::Open(ctx, conn.raw(), "history_search_docs", column, id));
    r.emplace(std::move(opened));
    return {};
  };
  for (size_t k = 0; k < items.size(); ++k) {
    SearchHit& hit = hits.emplace_back();
    hit.Item = std::move(items[k]);
    auto d = docs.find(hit.Item.Seq);
    if (d == docs.end()) continue;
    std::vector<PageDoc>& list = d->second;
    std::sort(list.begin(), list.end(), [](const PageDoc& a, const PageDoc& b) {
      return std::tuple(!a.base, a.id) < std::tuple(!b.base, b.id);
    });
    const PageDoc* chosen = &list.front();
    int64_t pos = 0;
    for (const PageDoc& doc : list) {
      if (term.empty()) {
        pos = 1;
        break;
      }
      if (doc.at >= 0) {
        pos = doc.at;
      } else {
        ZUVI_RETURN_IF_ERROR(at(folded, "folded", doc.id));
        ZUVI_ASSIGN_OR_RETURN(pos, FirstMatch(ReadingFrom(*folded), term));
      }
      if (pos > 0) {
        chosen = &doc;
        break;
      }
    }
    ZUVI_RETURN_IF_ERROR(at(body, "body", chosen->id));
    ZUVI_ASSIGN_OR_RETURN(hit.Preview, PreviewAt(ReadingFrom(*body), pos));
    if (chosen->base) {
      hit.MatchKind = "base";
    } else {
      const Value kind_args[] = {V(chosen->id)};
      ZUVI_ASSIGN_OR_RETURN(
          Rows kind,
          conn.Query(ctx, "SELECT doc_kind FROM history_search_docs WHERE id = ?", kind_args));
      ZUVI_ASSIGN_OR_RETURN(bool found, kind.Next());
      if (found) hit.MatchKind = kind.Text(0);
    }
  }
  return {};
}

// The hit of an unready item that matched, with its preview chosen as Previews chooses it: from
// the first of its documents (the derived ones first, as base documents come first) whose folded
// text contains term, else from its first.
base::Result<SearchHit> UnreadyHit(UnreadyItem& u, std::string_view term) {
  SearchHit hit;
  const std::vector<SearchDocument> docs = std::move(u.item.SearchDocs);
  hit.Item = std::move(u.item);
  hit.Item.SearchDocs.clear();
  for (HistoryPart& part : hit.Item.Parts) part.Inline.clear();
  if (docs.empty()) return hit;
  size_t chosen = 0;
  int64_t pos = 1;
  if (!term.empty()) {
    pos = 0;
    for (size_t k = 0; k < docs.size() && pos == 0; ++k) {
      ZUVI_ASSIGN_OR_RETURN(pos, FirstMatch(ReadingText(docs[k].Folded), term));
      if (pos > 0) chosen = k;
    }
  }
  ZUVI_ASSIGN_OR_RETURN(hit.Preview, PreviewAt(ReadingText(docs[chosen].Text), pos));
  hit.MatchKind = chosen < u.derived ? std::string("base") : docs[chosen].Kind;
  return hit;
}

// Orders hits as a search page does: order time, then seq, both descending.
bool NewerHit(const SearchHit& a, const SearchHit& b) {
  return std::pair(a.Item.OrderMs, a.Item.Seq) > std::pair(b.Item.OrderMs, b.Item.Seq);
}

// Adds to hits (the page's hits through the index, newest first) the unready items that match the
// read, newest first, and keeps the newest read.Limit of both. The walk ends once it has
// read.Limit matches, or below the last of a full page, which no older item can enter.
base::Status AddUnreadyHits(Conn& conn, const base::Context& ctx, const SearchRead& read,
                            const std::vector<int64_t>* unready, std::vector<SearchHit>& hits) {
  if (read.Limit <= 0) return {};
  const auto limit = static_cast<size_t>(read.Limit);
  Predicate pred;
  SearchPredicate(/*with_text=*/false, read, pred);
  std::optional<std::pair<int64_t, int64_t>> floor;
  if (hits.size() >= limit) floor.emplace(hits.back().Item.OrderMs, hits.back().Item.Seq);
  // An unready item may match through its enrichment documents alone, and so be listed already.
  std::set<int64_t> listed;
  for (const SearchHit& hit : hits) listed.insert(hit.Item.Seq);
  const std::string_view term =
      read.Filter.Terms.empty() ? std::string_view() : std::string_view(read.Filter.Terms[0]);
  std::vector<SearchHit> found;
  base::Status failed;
  ZUVI_RETURN_IF_ERROR(ScanUnready(conn, ctx, pred, unready, read.Derive, [&](UnreadyItem& u) {
    if (floor && std::pair(u.item.OrderMs, u.item.Seq) < *floor) return false;
    if (listed.contains(u.item.Seq) || !DocsMatch(u.item.SearchDocs, read.Filter)) return true;
    auto hit = UnreadyHit(u, term);
    if (!hit) {
      failed = base::Err(std::move(hit).error());
      return false;
    }
    found.push_back(std::move(*hit));
    return found.size() < limit;
  }));
  ZUVI_RETURN_IF_ERROR(failed);
  if (found.empty()) return {};
  std::vector<SearchHit> merged;
  merged.reserve(std::min(limit, hits.size() + found.size()));
  std::merge(std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()),
             std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()),
             std::back_inserter(merged), NewerHit);
  if (merged.size() > limit) merged.resize(limit);
  hits = std::move(merged);
  return {};
}

// After this many items a walk for a search page goes on only while at least one in
// kWalkShare of the items it examined matched. A term that common is dense by PlanTerms' measure
// too, whose plan is then the same walk in SQL after an index probe: the walk gives way only to
// rarer terms, so that a common term whose first items happen to miss it is not sent through the
// probe.
constexpr int64_t kWalkProbe = 4;
constexpr int64_t kWalkShare = 16;

// A walk's documents: every document of each item, a row each (NULL columns for an item without
// any), with the first term's test in the select list.
const Sql kWalkDocs = " LEFT JOIN history_search_docs w ON w.item_seq = i.seq";
// The document's ID, whether it is the item's base document, and where the first term begins in
// its folded text (0 when it does not hold the term): each document is tested once, as kContains
// tests it, and the position is where its preview starts from.
const Sql kWalkDocColumns = "w.id, w.source = 'base', instr(w.folded, ?)";

// The page of a search with terms found by walking the newest items that pass its other
// conditions and testing each for the terms in its folded texts: a common term gives a page after
// a short walk, sooner than any index finds it. Gives false, and no items, once the walk has
// examined kWalkProbe items or more and fewer than one in kWalkShare matched; the terms are then
// rare enough that the page is planned through the indexes (see PlanTerms). docs gets the
// documents of the items, each with the first term's position in it, which is what FillAll would
// list and Previews would read again.
base::Result<bool> WalkNewest(Conn& conn, const base::Context& ctx, const SearchRead& read,
                              std::vector<HistoryItem>& items, PageDocs& docs) {
  if (read.Limit <= 0 || read.Filter.Terms.empty()) return false;
  SearchRead rest = read;
  rest.Filter.Terms.clear();
  Predicate pred;
  SearchPredicate(/*with_text=*/true, rest, pred);
  // The terms' tests stand in the select list, so their values come before the conditions'.
  std::vector<Sql> tests;
  Values args;
  for (const std::string& term : read.Filter.Terms) {
    tests.push_back(tests.empty() ? kWalkDocColumns : kContains);
    args.push_back(V(term));
  }
  // The other terms, all together (1 with the first alone).
  const Sql others =
      tests.size() == 1 ? Sql("1") : db::JoinSql(std::span<const Sql>(tests).subspan(1), " AND ");
  args.insert(args.end(), pred.args.begin(), pred.args.end());
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows, conn.Query(ctx,
                            Sql("SELECT ") + kItemColumns + Sql(", ") + tests.front() + Sql(", ") +
                                others + kItemFrom + kWalkDocs + Sql(" WHERE ") + pred.Joined() +
                                Sql(" ORDER BY o.order_ms DESC, o.item_seq DESC"),
                            args));
  constexpr int kDocColumn = 15;  // after the item columns; then kWalkDocColumns and the others
  int64_t examined = 0;
  int64_t hits = 0;
  items.reserve(static_cast<size_t>(std::min<int64_t>(read.Limit, 128)));
  ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
  while (more) {
    // An item's rows are consecutive, one per document; its columns are read once a row shows
    // that it matches.
    const int64_t seq = rows.Int64(0);
    std::vector<PageDoc> list;
    bool hit = false;
    do {
      if (!rows.IsNull(kDocColumn)) {
        const PageDoc& doc = list.emplace_back(PageDoc{
            rows.Int64(kDocColumn), rows.Int64(kDocColumn + 1) != 0, rows.Int64(kDocColumn + 2)});
        if (!hit && doc.at > 0 && rows.Int64(kDocColumn + 3) != 0) {
          hit = true;
          ScanItem(rows, items.emplace_back());
        }
      }
      ZUVI_ASSIGN_OR_RETURN(more, rows.Next());
    } while (more && rows.Int64(0) == seq);
    ++examined;
    if (hit) {
      docs[seq] = std::move(list);
      if (++hits == read.Limit) return true;
    } else if (examined >= kWalkProbe && hits * kWalkShare < examined) {
      items.clear();
      docs.clear();
      return false;
    }
  }
  return true;
}

// Appends the first column of every row to out.
base::Status ReadInt64s(Rows& rows, std::vector<int64_t>& out) {
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return {};
    out.push_back(rows.Int64(0));
  }
}

// Calls fn on every row.
template <typename Fn>
base::Status ForEachRow(Rows& rows, Fn&& fn) {
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return {};
    fn(rows);
  }
}

// True when an index matches term exactly: the trigram index for three or more characters, the
// short-term index (once complete) for one or two.
bool Indexed(std::string_view term, bool short_ready) {
  const size_t runes = base::RuneCount(term);
  return runes >= 3 || (runes > 0 && short_ready);
}

// The documents whose folded text contains term, by its index (see Indexed), ascending.
base::Result<std::vector<int64_t>> TermDocs(Conn& conn, const base::Context& ctx,
                                            std::string_view term) {
  const std::string phrase = FtsPhrase(term);
  std::vector<int64_t> ids;
  const Value args[] = {V(phrase)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      conn.Query(ctx,
                 base::RuneCount(term) >= 3
                     ? Sql("SELECT rowid FROM history_search_fts WHERE history_search_fts "
                           "MATCH ? ORDER BY rowid")
                     : Sql("SELECT rowid FROM short_idx.short_terms WHERE short_terms MATCH ? "
                           "ORDER BY rowid"),
                 args));
  ZUVI_RETURN_IF_ERROR(ReadInt64s(rows, ids));
  return ids;
}

// The items of documents ids (ascending), ascending and each once. When the documents are dense
// in their range the narrow (id, item_seq) index is read along that range beside them, else each
// is looked up in it, which costs a descent per match.
base::Result<std::vector<int64_t>> DocItems(Conn& conn, const base::Context& ctx,
                                            const std::vector<int64_t>& ids) {
  std::vector<int64_t> items;
  if (ids.empty()) return items;
  items.reserve(ids.size());
  const int64_t span = ids.back() - ids.front() + 1;
  if (static_cast<int64_t>(ids.size()) * 8 >= span) {
    const Value args[] = {V(ids.front()), V(ids.back())};
    ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                                "SELECT id, item_seq FROM history_search_docs "
                                                "INDEXED BY history_search_doc_item WHERE id "
                                                "BETWEEN ? AND ? ORDER BY id",
                                                args));
    size_t at = 0;
    ZUVI_RETURN_IF_ERROR(ForEachRow(rows, [&](const Rows& row) {
      const int64_t id = row.Int64(0);
      while (at < ids.size() && ids[at] < id) ++at;  // a match without its document
      if (at < ids.size() && ids[at] == id) items.push_back(row.Int64(1));
    }));
  } else {
    const std::string list = JsonIds(ids);
    const Value args[] = {V(list)};
    ZUVI_ASSIGN_OR_RETURN(
        Rows rows, conn.Query(ctx,
                              "SELECT d.item_seq FROM json_each(?) j CROSS JOIN "
                              "history_search_docs d INDEXED BY history_search_doc_item ON d.id "
                              "= j.value",
                              args));
    ZUVI_RETURN_IF_ERROR(ReadInt64s(rows, items));
  }
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// Beyond this many documents of expired items a count reads the term's documents instead of
// testing each of those documents against the index.
constexpr int64_t kMaxProbedExpired = 256;
// Beyond this many documents of items with several, a count joins the term's documents to their
// list instead of testing each of those documents against the index.
constexpr int64_t kMaxProbedMulti = 256;

// How many items the documents that an index matches term in (see Indexed) belong to, leaving
// out the items expired at now_ms when it is above 0; nullopt when too many documents belong to
// expired items. Every document whose item has others is listed in the short-term index's file
// (REQUIRES: that index complete), so only those are looked up: the rest are one item each.
base::Result<std::optional<int64_t>> CountDocItems(Conn& conn, const base::Context& ctx,
                                                   std::string_view term, int64_t now_ms) {
  const bool trigram = base::RuneCount(term) >= 3;
  const Sql index = trigram ? Sql("history_search_fts f") : Sql("short_idx.short_terms f");
  const Sql match = trigram ? Sql("f.history_search_fts MATCH ?") : Sql("f.short_terms MATCH ?");
  const Sql expired_docs =
      " FROM clip_items i INDEXED BY clip_items_expires JOIN history_search_docs d INDEXED BY "
      "history_search_item ON d.item_seq = i.seq WHERE i.expires_ms > 0 AND i.expires_ms <= ?";
  const std::string phrase = FtsPhrase(term);
  int64_t expired = 0;
  if (now_ms > 0) {
    const Value args[] = {V(now_ms)};
    ZUVI_ASSIGN_OR_RETURN(expired,
                          conn.QueryInt64(ctx, Sql("SELECT count(*)") + expired_docs, args));
    if (expired > kMaxProbedExpired) return std::nullopt;
  }
  const Value args[] = {V(phrase)};
  // Every matching document counts as an item of its own except those of items with several,
  // which count once per item. While those documents are few, each is tested against the index
  // and the rest is the index's bare count; else the index's matches are joined to their list.
  const Value limit[] = {V(kMaxProbedMulti + 1)};
  ZUVI_ASSIGN_OR_RETURN(int64_t multi, conn.QueryInt64(ctx,
                                                       "SELECT count(*) FROM (SELECT 1 FROM "
                                                       "short_idx.short_multi_docs LIMIT ?)",
                                                       limit));
  int64_t n = 0;
  if (multi <= kMaxProbedMulti) {
    ZUVI_ASSIGN_OR_RETURN(
        int64_t docs,
        conn.QueryInt64(ctx, Sql("SELECT count(*) FROM ") + index + Sql(" WHERE ") + match, args));
    n = docs;
    if (multi > 0) {
      ZUVI_ASSIGN_OR_RETURN(
          int64_t folded,
          conn.QueryInt64(ctx,
                          Sql("SELECT count(*) - count(DISTINCT m.item_seq) FROM "
                              "short_idx.short_multi_docs m WHERE EXISTS (SELECT 1 FROM ") +
                              index + Sql(" WHERE ") + match + Sql(" AND f.rowid = m.id)"),
                          args));
      n -= folded;
    }
  } else {
    ZUVI_ASSIGN_OR_RETURN(
        n, conn.QueryInt64(
               ctx,
               Sql("SELECT count(*) - count(m.id) + count(DISTINCT m.item_seq) FROM ") + index +
                   Sql(" LEFT JOIN short_idx.short_multi_docs m ON m.id = f.rowid WHERE ") + match,
               args));
  }
  if (expired == 0) return n;
  const Value expired_args[] = {V(now_ms), V(phrase)};
  ZUVI_ASSIGN_OR_RETURN(int64_t gone,
                        conn.QueryInt64(ctx,
                                        Sql("SELECT count(DISTINCT i.seq)") + expired_docs +
                                            Sql(" AND EXISTS (SELECT 1 FROM ") + index +
                                            Sql(" WHERE ") + match + Sql(" AND f.rowid = d.id)"),
                                        expired_args));
  return n - gone;
}

// How many of items (ascending) the query's rows of item seqs (ascending) hold.
base::Result<int64_t> CountAmong(Rows& rows, const std::vector<int64_t>& items) {
  int64_t n = 0;
  auto at = items.begin();
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return n;
    const int64_t seq = rows.Int64(0);
    at = std::lower_bound(at, items.end(), seq);
    if (at == items.end()) return n;
    if (*at == seq) ++n;
  }
}

// The documents and (once asked for) items of the term last read in this snapshot: the counts
// beside a search (per type, source or tag) share its term.
struct LastTerm {
  std::optional<std::string> term;
  std::optional<std::vector<int64_t>> docs;
  std::optional<std::vector<int64_t>> items;
};

// The count of a search with a term that an index matches exactly, or nullopt without one. The
// first such term decides: with no other condition than expiry its items are counted in the
// index itself (see CountDocItems) once the short-term index is complete. Else its documents'
// items (see DocItems) are read and the rest of the search is then tested on those
// items only: with no other condition than expiry, the expired ones are found through the expiry
// index; when the items are many, the rest's condition is evaluated along the items' table in
// order beside them, which reads every item once instead of a descent per item; else the items
// are listed in the query.
base::Result<std::optional<int64_t>> CountByTerm(Conn& conn, const base::Context& ctx,
                                                 const SearchRead& read, bool short_ready,
                                                 LastTerm& last) {
  const std::vector<std::string>& terms = read.Filter.Terms;
  auto term = std::find_if(terms.begin(), terms.end(),
                           [&](const std::string& t) { return Indexed(t, short_ready); });
  if (term == terms.end()) return std::nullopt;
  if (last.term != *term) {
    last = LastTerm{};
    last.term = *term;
  }
  SearchRead rest = read;
  rest.Filter.Terms.erase(rest.Filter.Terms.begin() + (term - terms.begin()));
  Predicate pred;
  pred.short_ready = short_ready;
  pred.tag_sets = true;
  rest.NowMs = 0;
  SearchPredicate(/*with_text=*/true, rest, pred);
  if (pred.conditions.empty() && short_ready) {
    ZUVI_ASSIGN_OR_RETURN(std::optional<int64_t> n, CountDocItems(conn, ctx, *term, read.NowMs));
    if (n) return *n;
  }
  if (!last.docs) {
    ZUVI_ASSIGN_OR_RETURN(std::vector<int64_t> docs, TermDocs(conn, ctx, *term));
    last.docs = std::move(docs);
  }
  if (!last.items) {
    ZUVI_ASSIGN_OR_RETURN(std::vector<int64_t> found, DocItems(conn, ctx, *last.docs));
    last.items = std::move(found);
  }
  const std::vector<int64_t>& items = *last.items;
  if (items.empty()) return int64_t{0};
  if (pred.conditions.empty()) {
    const auto n = static_cast<int64_t>(items.size());
    if (read.NowMs <= 0) return n;
    const Value args[] = {V(read.NowMs)};
    ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                                "SELECT seq FROM clip_items WHERE expires_ms > 0 "
                                                "AND expires_ms <= ? ORDER BY seq",
                                                args));
    ZUVI_ASSIGN_OR_RETURN(int64_t expired, CountAmong(rows, items));
    return n - expired;
  }
  pred = Predicate{};
  pred.short_ready = short_ready;
  pred.tag_sets = true;
  rest.NowMs = read.NowMs;
  SearchPredicate(/*with_text=*/true, rest, pred);
  ZUVI_ASSIGN_OR_RETURN(int64_t upper, ReadUpper(conn, ctx));
  if (static_cast<int64_t>(items.size()) * 4 >= upper) {
    pred.Add("i.seq BETWEEN ? AND ?");
    pred.args.push_back(V(items.front()));
    pred.args.push_back(V(items.back()));
    ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                                Sql("SELECT i.seq") + kCountFrom + Sql(" WHERE ") +
                                                    pred.Joined() + Sql(" ORDER BY i.seq"),
                                                pred.args));
    return CountAmong(rows, items);
  }
  const std::string list = JsonIds(items);
  pred.Add("i.seq IN (SELECT value FROM json_each(?))");
  pred.args.push_back(V(list));
  ZUVI_ASSIGN_OR_RETURN(
      int64_t n,
      conn.QueryInt64(ctx, Sql("SELECT count(*)") + kCountFrom + Sql(" WHERE ") + pred.Joined(),
                      pred.args));
  return n;
}

// Adds to counts[k], for each filter k of scanned, the unready items that match it with their
// derived documents but not with their stored ones alone (those the index has counted already).
// Each unready item that one of the filters selects is derived once.
base::Status CountUnready(Conn& conn, const base::Context& ctx,
                          const std::vector<SearchFilter>& filters, int64_t now_ms,
                          const std::vector<size_t>& scanned, const std::vector<int64_t>* unready,
                          const SearchDeriver& derive, std::vector<uint64_t>& counts) {
  const std::string unready_list = unready ? JsonIds(*unready) : std::string();
  // The unready items each filter selects without its text conditions, ascending.
  std::vector<std::vector<int64_t>> selected(scanned.size());
  std::vector<int64_t> any;
  for (size_t j = 0; j < scanned.size(); ++j) {
    SearchRead read;
    read.Filter = filters[scanned[j]];
    read.NowMs = now_ms;
    Predicate pred;
    pred.tag_sets = true;
    SearchPredicate(/*with_text=*/false, read, pred);
    Sql sql = Sql("SELECT i.seq") + kCountFrom + Sql(" WHERE ") + pred.Joined();
    if (unready) {
      sql += Sql(" AND i.seq IN (SELECT value FROM json_each(?))");
      pred.args.push_back(V(unready_list));
    } else {
      sql += kReadyTest;
    }
    ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx, sql + Sql(" ORDER BY i.seq"), pred.args));
    ZUVI_RETURN_IF_ERROR(ReadInt64s(rows, selected[j]));
    any.insert(any.end(), selected[j].begin(), selected[j].end());
  }
  std::sort(any.begin(), any.end());
  any.erase(std::unique(any.begin(), any.end()), any.end());
  if (any.empty()) return {};
  Predicate pred;
  const std::string list = JsonIds(any);
  pred.Add("i.seq IN (SELECT value FROM json_each(?))");
  pred.args.push_back(V(list));
  return ScanUnready(conn, ctx, pred, unready, derive, [&](UnreadyItem& u) {
    const std::span<const SearchDocument> docs(u.item.SearchDocs);
    for (size_t j = 0; j < scanned.size(); ++j) {
      const SearchFilter& f = filters[scanned[j]];
      if (std::binary_search(selected[j].begin(), selected[j].end(), u.item.Seq) &&
          DocsMatch(docs, f) && !DocsMatch(docs.subspan(u.derived), f)) {
        ++counts[scanned[j]];
      }
    }
    return true;
  });
}

}  // namespace

base::Result<bool> Store::CheckSearchReady(Conn& conn, const base::Context& ctx,
                                           const SearchRead& read,
                                           const std::vector<int64_t>* unready, bool scan) {
  if (unready && unready->empty()) return true;
  Predicate pred;
  SearchPredicate(/*with_text=*/false, read, pred);
  Sql sql = Sql("SELECT 1") + kItemFrom + Sql(" WHERE ") + pred.Joined();
  if (unready) {
    sql += Sql(" AND o.item_seq IN (") + Sql::Placeholders(unready->size()) + Sql(")");
    for (int64_t seq : *unready) pred.args.push_back(V(seq));
  } else {
    sql += kReadyTest;
  }
  sql += Sql(" LIMIT 1");
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx, sql, pred.args));
  ZUVI_ASSIGN_OR_RETURN(bool some, rows.Next());
  if (!some) return true;
  if (!scan && (!read.Filter.Terms.empty() || !read.Filter.Extensions.empty())) {
    return base::Err(kErrSearchIncomplete);
  }
  return false;
}

base::Result<Store::SearchSnapshot> Store::BeginSearch(Conn& conn, const base::Context& ctx) {
  SearchSnapshot snap;
  std::shared_lock<std::shared_mutex> lock(ready_mu_);
  ZUVI_ASSIGN_OR_RETURN(db::Tx tx, db::Tx::Begin(conn, ctx, /*immediate=*/false));
  // The first read fixes the snapshot while the unready set cannot move.
  ZUVI_ASSIGN_OR_RETURN(snap.revision, ReadRevision(conn, ctx));
  // Read under the same lock, so the index's snapshot holds every document that zuvi.db's does.
  ZUVI_ASSIGN_OR_RETURN(ShortIndexState short_state, ReadShortState(conn, ctx));
  snap.short_ready = short_state.built == kShortBuilt;
  snap.tx.emplace(std::move(tx));
  if (unready_.size() <= kMaxBoundUnready) {
    snap.unready.emplace(unready_.begin(), unready_.end());
  }
  return snap;
}

base::Result<std::vector<HistoryItem>> Store::SearchUnready(int64_t after_seq) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  std::vector<HistoryItem> items;
  {
    const Value args[] = {V(after_seq)};
    ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                                Sql("SELECT ") + kItemColumns + kItemFrom +
                                                    Sql(" WHERE o.item_seq > ?") + kReadyTest +
                                                    Sql(" ORDER BY o.item_seq LIMIT 32"),
                                                args));
    ZUVI_RETURN_IF_ERROR(ReadItems(rows, items));
  }
  for (HistoryItem& item : items) ZUVI_RETURN_IF_ERROR(Fill(conn, ctx, item, true));
  return items;
}

base::Result<SearchPage> Store::SearchHistory(const base::Context& ctx, const SearchRead& read) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, search_->Acquire(ctx));
  Conn& conn = lease.conn();
  ZUVI_ASSIGN_OR_RETURN(SearchSnapshot snap, BeginSearch(conn, ctx));
  SearchPage page;
  page.Revision = snap.revision;
  ZUVI_ASSIGN_OR_RETURN(page.Upper, ReadUpper(conn, ctx));
  const std::vector<int64_t>* unready = snap.unready ? &*snap.unready : nullptr;
  const bool scan = static_cast<bool>(read.Derive);
  ZUVI_ASSIGN_OR_RETURN(page.Ready, CheckSearchReady(conn, ctx, read, unready, scan));
  std::vector<HistoryItem> items;
  // A walk lists the items' documents itself.
  PageDocs docs;
  ZUVI_ASSIGN_OR_RETURN(bool walked, WalkNewest(conn, ctx, read, items, docs));
  if (!walked) {
    Predicate pred;
    pred.short_ready = snap.short_ready;
    ZUVI_RETURN_IF_ERROR(PlanTerms(conn, ctx, read.Filter.Terms, pred));
    SearchPredicate(/*with_text=*/true, read, pred);
    pred.args.push_back(V(int64_t{read.Limit}));
    ZUVI_ASSIGN_OR_RETURN(
        Rows rows,
        conn.Query(ctx,
                   Sql("SELECT ") + kItemColumns + kItemFrom + Sql(" WHERE ") + pred.Joined() +
                       Sql(" ORDER BY o.order_ms DESC, o.item_seq DESC LIMIT ?"),
                   pred.args));
    ZUVI_RETURN_IF_ERROR(ReadItems(rows, items));
  }
  const std::string_view term =
      read.Filter.Terms.empty() ? std::string_view() : std::string_view(read.Filter.Terms[0]);
  ZUVI_RETURN_IF_ERROR(FillAll(conn, ctx, items, false, walked ? nullptr : &docs));
  ZUVI_RETURN_IF_ERROR(Previews(conn, ctx, term, docs, items, page.Hits));
  if (scan && !page.Ready) {
    // Without terms and extensions the index decides nothing: the page is complete as it is.
    if (!read.Filter.Terms.empty() || !read.Filter.Extensions.empty()) {
      ZUVI_RETURN_IF_ERROR(AddUnreadyHits(conn, ctx, read, unready, page.Hits));
    }
    page.Ready = true;
  }
  return page;
}

base::Result<SearchCounts> Store::CountHistorySearches(const base::Context& ctx,
                                                       const std::vector<SearchFilter>& filters,
                                                       int64_t now_ms,
                                                       const SearchDeriver& derive) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, search_->Acquire(ctx));
  Conn& conn = lease.conn();
  ZUVI_ASSIGN_OR_RETURN(SearchSnapshot snap, BeginSearch(conn, ctx));
  const std::vector<int64_t>* unready = snap.unready ? &*snap.unready : nullptr;
  const bool scan = static_cast<bool>(derive);
  SearchCounts out;
  out.Revision = snap.revision;
  out.Counts.reserve(filters.size());
  LastTerm last_term;
  // The filters whose unready items are tested by scanning them, and the repeats of earlier
  // filters (index, the earlier one's index), whose counts are copied at the end.
  std::vector<size_t> scanned;
  std::vector<std::pair<size_t, size_t>> repeats;
  for (size_t k = 0; k < filters.size(); ++k) {
    SearchRead read;
    read.Filter = filters[k];
    read.NowMs = now_ms;
    ZUVI_ASSIGN_OR_RETURN(bool ready, CheckSearchReady(conn, ctx, read, unready, scan));
    auto same = std::find(filters.begin(), filters.begin() + static_cast<ptrdiff_t>(k), filters[k]);
    if (same != filters.begin() + static_cast<ptrdiff_t>(k)) {
      repeats.emplace_back(k, static_cast<size_t>(same - filters.begin()));
      out.Counts.push_back(0);
      continue;
    }
    if (!ready && (!read.Filter.Terms.empty() || !read.Filter.Extensions.empty())) {
      scanned.push_back(k);
    }
    ZUVI_ASSIGN_OR_RETURN(std::optional<int64_t> by_term,
                          CountByTerm(conn, ctx, read, snap.short_ready, last_term));
    if (by_term) {
      out.Counts.push_back(static_cast<uint64_t>(*by_term));
      continue;
    }
    Predicate pred;
    pred.short_ready = snap.short_ready;
    pred.tag_sets = true;
    SearchPredicate(/*with_text=*/true, read, pred);
    ZUVI_ASSIGN_OR_RETURN(
        int64_t n,
        conn.QueryInt64(ctx, Sql("SELECT count(*)") + kCountFrom + Sql(" WHERE ") + pred.Joined(),
                        pred.args));
    out.Counts.push_back(static_cast<uint64_t>(n));
  }
  if (!scanned.empty()) {
    ZUVI_RETURN_IF_ERROR(
        CountUnready(conn, ctx, filters, now_ms, scanned, unready, derive, out.Counts));
  }
  for (const auto& [k, same] : repeats) out.Counts[k] = out.Counts[same];
  return out;
}

base::Result<CandidatePage> Store::SearchCandidates(const base::Context& ctx,
                                                    std::string_view field, std::string_view query,
                                                    std::string_view after_key,
                                                    std::string_view exclude, int limit,
                                                    int64_t now_ms, const SearchDeriver& derive) {
  if (field != "source" && field != "extension" && field != "tag") {
    return base::Err(kErrInvalidCatalogueField);
  }
  ZUVI_ASSIGN_OR_RETURN(auto lease, search_->Acquire(ctx));
  Conn& conn = lease.conn();
  ZUVI_ASSIGN_OR_RETURN(SearchSnapshot snap, BeginSearch(conn, ctx));
  CandidatePage page;
  page.Revision = snap.revision;
  // The query folded as the rows are: a lowered "ß" or "straße" then finds "Straße", whose fold
  // is "strasse".
  const std::string folded = base::CaseFold(query);
  // Keeps the row when it sorts after the cursor and matches the query; true when the page is full.
  auto keep = [&](SearchCandidate row) {
    if (!(row.Key > after_key)) return false;
    if (!folded.empty() && base::CaseFold(row.Value).find(folded) == std::string::npos &&
        base::CaseFold(row.Label).find(folded) == std::string::npos) {
      return false;
    }
    page.Rows.push_back(std::move(row));
    return static_cast<int>(page.Rows.size()) >= limit;
  };
  const Value now_arg[] = {V(now_ms)};
  if (field == "source") {
    std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> rows;
    rows.emplace("local", "local", "本机", "local", "");
    ZUVI_ASSIGN_OR_RETURN(
        Rows r,
        conn.Query(ctx,
                   Sql("SELECT DISTINCT i.origin_kind, i.device_id, coalesce(nullif(d.name, "
                       "''), nullif(d.reported_name, ''), i.device_id) FROM clip_items i LEFT "
                       "JOIN devices d ON d.id = i.device_id WHERE i.origin_kind IN "
                       "('remote_device', 'external', 'migration') AND ") +
                       kNotExpired,
                   now_arg));
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
      if (!more) break;
      const std::string origin = r.Text(0);
      std::string device = r.Text(1);
      if (origin == "remote_device") {
        rows.emplace("device:" + device, device, r.Text(2), "device", device);
      } else if (origin == "migration") {
        rows.emplace("migration", "migration", "从旧版导入", "migration", device);
      } else {
        rows.emplace("external", "external", "外部来源", "external", device);
      }
    }
    for (const auto& [key, value, label, kind, device] : rows) {
      if (keep(SearchCandidate{key, value, label, kind, device})) break;
    }
    return page;
  }
  if (field == "extension") {
    SearchRead read;
    read.Filter.Terms.push_back("");
    read.NowMs = now_ms;
    const std::vector<int64_t>* unready = snap.unready ? &*snap.unready : nullptr;
    ZUVI_ASSIGN_OR_RETURN(bool ready,
                          CheckSearchReady(conn, ctx, read, unready, static_cast<bool>(derive)));
    std::set<std::string> extensions;
    ZUVI_ASSIGN_OR_RETURN(
        Rows r, conn.Query(ctx,
                           Sql("SELECT DISTINCT d.extension FROM history_search_docs d JOIN "
                               "clip_items i ON i.seq = d.item_seq WHERE d.extension <> '' AND ") +
                               kNotExpired,
                           now_arg));
    ZUVI_RETURN_IF_ERROR(ForEachRow(r, [&](const Rows& row) { extensions.insert(row.Text(0)); }));
    if (!ready) {
      Predicate pred;
      SearchPredicate(/*with_text=*/false, read, pred);
      ZUVI_RETURN_IF_ERROR(ScanUnready(conn, ctx, pred, unready, derive, [&](UnreadyItem& u) {
        for (size_t k = 0; k < u.derived; ++k) {
          if (!u.item.SearchDocs[k].Extension.empty()) {
            extensions.insert(u.item.SearchDocs[k].Extension);
          }
        }
        return true;
      }));
    }
    for (const std::string& ext : extensions) {
      if (keep(SearchCandidate{ext, ext, ext, "", ""})) break;
    }
    return page;
  }
  const Value args[] = {V(exclude), V(exclude)};
  ZUVI_ASSIGN_OR_RETURN(Rows r, conn.Query(ctx,
                                           "SELECT name FROM history_labels WHERE name <> ? "
                                           "UNION SELECT tag FROM clip_tags WHERE tag <> ? "
                                           "ORDER BY 1",
                                           args));
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
    if (!more) break;
    std::string tag = r.Text(0);
    if (keep(SearchCandidate{tag, tag, tag, "", ""})) break;
  }
  return page;
}

}  // namespace zuvi::store
