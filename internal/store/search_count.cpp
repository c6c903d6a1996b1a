// The match counts of several searches at once, each from the index where a term decides it.

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/text.h"
#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/short_index.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

namespace {

// A count has no order and no cursor window, and every item has its order row: it reads the
// items alone, so that the planner starts from an index's candidate set and looks each candidate
// up once.
const Sql kCountFrom = " FROM clip_items i";

// The items a count reads: in a damaged file (pred.unreadable set) through their order rows, which
// pass the unreadable items over before their rows are sought, where the items' own table, read
// in full or by the planner's candidates, would meet the lost page.
const Sql& CountFrom(const Predicate& pred) { return pred.unreadable ? kItemFrom : kCountFrom; }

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
                          const SearchDeriver& derive, const std::string* unreadable,
                          TextTests& tests, std::vector<uint64_t>& counts) {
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
    pred.unreadable = unreadable;
    SearchPredicate(/*with_text=*/false, read, pred);
    Sql sql = Sql("SELECT i.seq") + CountFrom(pred) + Sql(" WHERE ") + pred.Joined();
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
  pred.unreadable = unreadable;
  const std::string list = JsonIds(any);
  pred.Add("i.seq IN (SELECT value FROM json_each(?))");
  pred.args.push_back(V(list));
  base::Status failed;
  ZUVI_RETURN_IF_ERROR(ScanUnready(conn, ctx, pred, unready, derive, [&](UnreadyItem& u) {
    const std::span<const SearchDocument> docs(u.item.SearchDocs);
    for (size_t j = 0; j < scanned.size(); ++j) {
      const SearchFilter& f = filters[scanned[j]];
      if (!std::binary_search(selected[j].begin(), selected[j].end(), u.item.Seq) ||
          DocsMatch(docs.subspan(u.derived), f)) {
        continue;
      }
      auto matches = UnreadyMatches(u, f, tests);
      if (!matches) {
        failed = base::Err(std::move(matches).error());
        return false;
      }
      if (*matches) ++counts[scanned[j]];
    }
    return true;
  }));
  return failed;
}

// Adds to counts[k], for each filter k with terms that is no repeat of an earlier one, the items
// that match it only through their large texts (the index's counts hold those that match through
// their documents alone). Each item's documents are asked once per term and each text read at
// most once for all filters.
base::Status CountTexts(Conn& conn, const base::Context& ctx,
                        const std::vector<SearchFilter>& filters, int64_t now_ms,
                        const std::vector<bool>& repeat, const std::string* unreadable,
                        TextTests& tests, std::vector<uint64_t>& counts) {
  ZUVI_ASSIGN_OR_RETURN(std::optional<std::string> with_texts, ItemsWithTexts(conn, ctx));
  if (!with_texts) return {};
  std::map<int64_t, HistoryItem> items;
  TextsByItem texts;
  for (size_t k = 0; k < filters.size(); ++k) {
    if (repeat[k] || filters[k].Terms.empty()) continue;
    SearchRead read;
    read.Filter = filters[k];
    read.Filter.Terms.clear();
    read.NowMs = now_ms;
    Predicate pred;
    pred.tag_sets = true;
    pred.unreadable = unreadable;
    SearchPredicate(/*with_text=*/true, read, pred);
    pred.Add("i.seq IN (SELECT value FROM json_each(?))");
    pred.args.push_back(V(*with_texts));
    std::vector<int64_t> seqs;
    {
      ZUVI_ASSIGN_OR_RETURN(
          Rows rows,
          conn.Query(ctx, Sql("SELECT i.seq") + CountFrom(pred) + Sql(" WHERE ") + pred.Joined(),
                     pred.args));
      ZUVI_RETURN_IF_ERROR(ReadInt64s(rows, seqs));
    }
    std::vector<int64_t> fresh;
    for (int64_t seq : seqs) {
      if (!texts.contains(seq)) fresh.push_back(seq);
    }
    if (!fresh.empty()) {
      ZUVI_ASSIGN_OR_RETURN(TextsByItem more, LoadTexts(conn, ctx, fresh));
      texts.merge(more);
    }
    ZUVI_ASSIGN_OR_RETURN(std::vector<std::vector<std::string>> needed,
                          TermsDocsLack(conn, ctx, seqs, filters[k].Terms));
    std::vector<TextTests::SketchAsk> asks;
    for (size_t j = 0; j < seqs.size(); ++j) {
      for (const StoredText& t : texts[seqs[j]]) asks.push_back({seqs[j], &t, needed[j]});
    }
    ZUVI_RETURN_IF_ERROR(tests.Prefetch(asks));
    for (size_t j = 0; j < seqs.size(); ++j) {
      const int64_t seq = seqs[j];
      if (needed[j].empty()) continue;  // counted through the index
      ZUVI_ASSIGN_OR_RETURN(bool may, tests.MayHoldAll(seq, texts[seq], needed[j]));
      if (!may) continue;
      HistoryItem& item = items[seq];
      if (item.Seq == 0) {
        // Its parts, to read its texts by.
        item.Seq = seq;
        ZUVI_RETURN_IF_ERROR(Fill(conn, ctx, item, /*with_inline=*/false));
      }
      ZUVI_ASSIGN_OR_RETURN(bool held, tests.HoldAll(item, texts[seq], needed[j]));
      if (held) ++counts[k];
    }
  }
  return {};
}

}  // namespace

base::Result<SearchCounts> Store::CountHistorySearches(const base::Context& ctx,
                                                       const std::vector<SearchFilter>& filters,
                                                       int64_t now_ms, const SearchDeriver& derive,
                                                       const TextOpener& open) {
  return AroundDamage(ctx, [&](const std::string* unreadable) -> base::Result<SearchCounts> {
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
      ZUVI_ASSIGN_OR_RETURN(bool ready,
                            CheckSearchReady(conn, ctx, read, unready, scan, unreadable));
      auto same =
          std::find(filters.begin(), filters.begin() + static_cast<ptrdiff_t>(k), filters[k]);
      if (same != filters.begin() + static_cast<ptrdiff_t>(k)) {
        repeats.emplace_back(k, static_cast<size_t>(same - filters.begin()));
        out.Counts.push_back(0);
        continue;
      }
      if (!ready && (!read.Filter.Terms.empty() || !read.Filter.Extensions.empty())) {
        scanned.push_back(k);
      }
      // The index's own counts include the documents of the unreadable items: a damaged file's
      // counts test each readable item instead.
      if (!unreadable) {
        ZUVI_ASSIGN_OR_RETURN(std::optional<int64_t> by_term,
                              CountByTerm(conn, ctx, read, snap.short_ready, last_term));
        if (by_term) {
          out.Counts.push_back(static_cast<uint64_t>(*by_term));
          continue;
        }
      }
      Predicate pred;
      pred.short_ready = snap.short_ready;
      pred.tag_sets = true;
      pred.unreadable = unreadable;
      SearchPredicate(/*with_text=*/true, read, pred);
      ZUVI_ASSIGN_OR_RETURN(int64_t n, conn.QueryInt64(ctx,
                                                       Sql("SELECT count(*)") + CountFrom(pred) +
                                                           Sql(" WHERE ") + pred.Joined(),
                                                       pred.args));
      out.Counts.push_back(static_cast<uint64_t>(n));
    }
    TextTests tests(conn, ctx, open);
    std::vector<bool> repeat(filters.size(), false);
    for (const auto& [k, same] : repeats) repeat[k] = true;
    ZUVI_RETURN_IF_ERROR(
        CountTexts(conn, ctx, filters, now_ms, repeat, unreadable, tests, out.Counts));
    if (!scanned.empty()) {
      ZUVI_RETURN_IF_ERROR(CountUnready(conn, ctx, filters, now_ms, scanned, unready, derive,
                                        unreadable, tests, out.Counts));
    }
    for (const auto& [k, same] : repeats) out.Counts[k] = out.Counts[same];
    return out;
  });
}

}  // namespace zuvi::store
