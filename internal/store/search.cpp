// History search pages: the readiness check, the walk of the newest items or the planned query,
// the unready items that match, and the listing of unready items for the repair.

#include <algorithm>
#include <optional>
#include <set>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/short_mend.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

namespace {

// Beyond this many unready items the readiness check tests the ready marks in the query itself
// instead of binding the known unready seqs.
constexpr size_t kMaxBoundUnready = 512;

// Orders hits as a search page does: order time, then seq, both descending.
bool NewerHit(const SearchHit& a, const SearchHit& b) {
  return std::pair(a.Item.OrderMs, a.Item.Seq) > std::pair(b.Item.OrderMs, b.Item.Seq);
}

// Merges found (newest first) into hits (newest first), keeping the newest limit.
void MergeHits(std::vector<SearchHit> found, size_t limit, std::vector<SearchHit>& hits) {
  if (found.empty()) return;
  std::vector<SearchHit> merged;
  merged.reserve(std::min(limit, hits.size() + found.size()));
  std::merge(std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()),
             std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()),
             std::back_inserter(merged), NewerHit);
  if (merged.size() > limit) merged.resize(limit);
  hits = std::move(merged);
}

// Adds to hits (the page's hits through the index, newest first) the unready items that match the
// read, newest first, and keeps the newest read.Limit of both. The walk ends once it has
// read.Limit matches, or below the last of a full page, which no older item can enter.
base::Status AddUnreadyHits(Conn& conn, const base::Context& ctx, const SearchRead& read,
                            const std::vector<int64_t>* unready, const std::string* unreadable,
                            TextTests& tests, std::vector<SearchHit>& hits) {
  if (read.Limit <= 0) return {};
  const auto limit = static_cast<size_t>(read.Limit);
  Predicate pred;
  pred.unreadable = unreadable;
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
    if (listed.contains(u.item.Seq)) return true;
    auto matches = UnreadyMatches(u, read.Filter, tests);
    if (matches && !*matches) return true;
    auto hit = matches ? UnreadyHit(u, term, tests)
                       : base::Result<SearchHit>(base::Err(std::move(matches).error()));
    if (!hit) {
      failed = base::Err(std::move(hit).error());
      return false;
    }
    found.push_back(std::move(*hit));
    return found.size() < limit;
  }));
  ZUVI_RETURN_IF_ERROR(failed);
  MergeHits(std::move(found), limit, hits);
  return {};
}

// Adds to hits (the page's hits through the index, newest first) the items that match the read
// only through their large texts, which the index's query cannot see, newest first, and keeps the
// newest read.Limit of both. Only items with large texts are read, and a text only where its
// sketch may hold a term its item's documents lack.
base::Status AddTextHits(Conn& conn, const base::Context& ctx, const SearchRead& read,
                         const std::string* unreadable, TextTests& tests,
                         std::vector<SearchHit>& hits) {
  if (read.Limit <= 0 || read.Filter.Terms.empty()) return {};
  const auto limit = static_cast<size_t>(read.Limit);
  ZUVI_ASSIGN_OR_RETURN(std::optional<std::string> with_texts, ItemsWithTexts(conn, ctx));
  if (!with_texts) return {};
  // The read's other conditions and its extensions, which only documents hold.
  SearchRead rest = read;
  rest.Filter.Terms.clear();
  Predicate pred;
  pred.unreadable = unreadable;
  SearchPredicate(/*with_text=*/true, rest, pred);
  pred.Add("o.item_seq IN (SELECT value FROM json_each(?))");
  pred.args.push_back(V(*with_texts));
  std::vector<HistoryItem> items;
  {
    ZUVI_ASSIGN_OR_RETURN(
        Rows rows, conn.Query(ctx,
                              Sql("SELECT ") + kItemColumns + kItemFrom + Sql(" WHERE ") +
                                  pred.Joined() + Sql(" ORDER BY o.order_ms DESC, o.item_seq DESC"),
                              pred.args));
    ZUVI_RETURN_IF_ERROR(ReadItems(rows, items));
  }
  std::set<int64_t> listed;
  for (const SearchHit& hit : hits) listed.insert(hit.Item.Seq);
  std::optional<std::pair<int64_t, int64_t>> floor;
  if (hits.size() >= limit) floor.emplace(hits.back().Item.OrderMs, hits.back().Item.Seq);
  std::erase_if(items, [&](const HistoryItem& item) {
    return listed.contains(item.Seq) || (floor && std::pair(item.OrderMs, item.Seq) < *floor);
  });
  if (items.empty()) return {};
  std::vector<int64_t> seqs;
  for (const HistoryItem& item : items) seqs.push_back(item.Seq);
  ZUVI_ASSIGN_OR_RETURN(TextsByItem texts, LoadTexts(conn, ctx, seqs));
  // The terms each item's documents lack, asked of all the items at once.
  const std::vector<std::string>& terms = read.Filter.Terms;
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::vector<std::string>> needed,
                        TermsDocsLack(conn, ctx, seqs, terms));
  std::vector<TextTests::SketchAsk> asks;
  for (size_t k = 0; k < items.size(); ++k) {
    for (const StoredText& t : texts[seqs[k]]) asks.push_back({seqs[k], &t, needed[k]});
  }
  ZUVI_RETURN_IF_ERROR(tests.Prefetch(asks));
  PageDocs docs;
  std::vector<HistoryItem> matched;
  for (size_t k = 0; k < items.size() && matched.size() < limit; ++k) {
    // Every term in the documents: the index's query found it, unless it lies past the page.
    if (needed[k].empty()) continue;
    ZUVI_ASSIGN_OR_RETURN(bool may, tests.MayHoldAll(seqs[k], texts[seqs[k]], needed[k]));
    if (!may) continue;
    // Only an item whose texts may hold the terms is read.
    LostRows lost;
    ZUVI_RETURN_IF_ERROR(FillAll(conn, ctx, std::span<HistoryItem>(&items[k], 1),
                                 /*with_inline=*/false, &docs, &lost));
    ZUVI_ASSIGN_OR_RETURN(bool held, tests.HoldAll(items[k], texts[seqs[k]], needed[k]));
    if (held) matched.push_back(std::move(items[k]));
  }
  const std::string_view term = read.Filter.Terms[0];
  std::vector<SearchHit> found;
  ZUVI_RETURN_IF_ERROR(Previews(conn, ctx, term, docs, matched, found, &tests));
  MergeHits(std::move(found), limit, hits);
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
                              const std::string* unreadable, std::vector<HistoryItem>& items,
                              PageDocs& docs) {
  if (read.Limit <= 0 || read.Filter.Terms.empty()) return false;
  SearchRead rest = read;
  rest.Filter.Terms.clear();
  Predicate pred;
  pred.unreadable = unreadable;
  SearchPredicate(/*with_text=*/true, rest, pred);
  // The terms' tests stand in the select list, so their values come before the conditions'.
  std::vector<Sql> tests;
  Values args;
  for (const std::string& term : read.Filter.Terms) {
    tests.push_back(tests.empty() ? kWalkDocColumns : kContainsTerm);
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

}  // namespace

base::Result<bool> Store::CheckSearchReady(Conn& conn, const base::Context& ctx,
                                           const SearchRead& read,
                                           const std::vector<int64_t>* unready, bool scan,
                                           const std::string* unreadable) {
  if (unready && unready->empty()) return true;
  Predicate pred;
  pred.unreadable = unreadable;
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
  // An index found damaged is not ready until it is remade and built again: short terms are
  // tested by containment meanwhile.
  base::Result<ShortIndexState> short_state = ReadShortState(conn, ctx);
  if (!short_state && !short_state.error().Is(kErrDamaged)) {
    return base::Err(std::move(short_state).error());
  }
  snap.short_ready = short_state && short_state->built == kShortBuilt && !short_mend_->damaged();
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
  return AroundDamage(ctx, [&](const std::string* unreadable) -> base::Result<SearchPage> {
    ZUVI_ASSIGN_OR_RETURN(auto lease, search_->Acquire(ctx));
    Conn& conn = lease.conn();
    ZUVI_ASSIGN_OR_RETURN(SearchSnapshot snap, BeginSearch(conn, ctx));
    SearchPage page;
    page.Revision = snap.revision;
    ZUVI_ASSIGN_OR_RETURN(page.Upper, ReadUpper(conn, ctx, unreadable));
    const std::vector<int64_t>* unready = snap.unready ? &*snap.unready : nullptr;
    const bool scan = static_cast<bool>(read.Derive);
    ZUVI_ASSIGN_OR_RETURN(page.Ready, CheckSearchReady(conn, ctx, read, unready, scan, unreadable));
    std::vector<HistoryItem> items;
    // A walk lists the items' documents itself.
    PageDocs docs;
    ZUVI_ASSIGN_OR_RETURN(bool walked, WalkNewest(conn, ctx, read, unreadable, items, docs));
    if (!walked) {
      Predicate pred;
      pred.short_ready = snap.short_ready;
      pred.unreadable = unreadable;
      ZUVI_RETURN_IF_ERROR(PlanTerms(conn, ctx, read.Filter.Terms, pred));
      SearchPredicate(/*with_text=*/true, read, pred);
      ZUVI_RETURN_IF_ERROR(ReadNewest(conn, ctx, pred, read.Limit, items));
    }
    const std::string_view term =
        read.Filter.Terms.empty() ? std::string_view() : std::string_view(read.Filter.Terms[0]);
    // A page of hits: an item whose other rows are lost is listed without them.
    LostRows lost;
    ZUVI_RETURN_IF_ERROR(FillAll(conn, ctx, items, false, walked ? nullptr : &docs, &lost));
    TextTests tests(conn, ctx, read.OpenText);
    ZUVI_RETURN_IF_ERROR(Previews(conn, ctx, term, docs, items, page.Hits, &tests));
    ZUVI_RETURN_IF_ERROR(AddTextHits(conn, ctx, read, unreadable, tests, page.Hits));
    if (scan && !page.Ready) {
      // Without terms and extensions the index decides nothing: the page is complete as it is.
      if (!read.Filter.Terms.empty() || !read.Filter.Extensions.empty()) {
        ZUVI_RETURN_IF_ERROR(
            AddUnreadyHits(conn, ctx, read, unready, unreadable, tests, page.Hits));
      }
      page.Ready = true;
    }
    return page;
  });
}

}  // namespace zuvi::store
