// The unready items of a search: the items whose documents are not in the index (over the budget,
// or not derivable when they were stored) read newest first with their documents derived again,
// so that terms and extensions are tested on them as the index would have tested them.

#include <algorithm>

#include "internal/store/conn.h"
#include "internal/store/internal.h"

namespace zuvi::store::internal {
namespace {

// Items filled per statement while scanning.
constexpr size_t kScanBatch = 64;

// The column after the item columns: whether the item has stored documents (from enrichment).
constexpr int kHasDocsColumn = 15;

// Appends the item's stored documents to docs, in ID order.
base::Status AppendStoredDocs(Conn& conn, const base::Context& ctx, int64_t seq,
                              std::vector<SearchDocument>& docs) {
  const Value args[] = {V(seq)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                              "SELECT body, folded, extension, doc_kind FROM "
                                              "history_search_docs WHERE item_seq = ? ORDER BY id",
                                              args));
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return {};
    docs.push_back(SearchDocument{rows.Text(0), rows.Text(1), rows.Text(2), rows.Text(3)});
  }
}

}  // namespace

const Sql kReadyTest =
    " AND NOT EXISTS (SELECT 1 FROM history_search_state s WHERE s.item_seq = i.seq AND s.ready "
    "= 1)";

bool DocsMatch(std::span<const SearchDocument> docs, const SearchFilter& filter) {
  if (docs.empty()) return false;
  if (!filter.Extensions.empty() &&
      std::none_of(docs.begin(), docs.end(), [&](const SearchDocument& d) {
        return !d.Extension.empty() && std::find(filter.Extensions.begin(), filter.Extensions.end(),
                                                 d.Extension) != filter.Extensions.end();
      })) {
    return false;
  }
  return std::all_of(filter.Terms.begin(), filter.Terms.end(), [&](const std::string& term) {
    return std::any_of(docs.begin(), docs.end(), [&](const SearchDocument& d) {
      return d.Folded.find(term) != std::string::npos;
    });
  });
}

base::Result<bool> UnreadyMatches(const UnreadyItem& u, const SearchFilter& filter,
                                  TextTests& tests) {
  const std::vector<SearchDocument>& docs = u.item.SearchDocs;
  if (u.item.SearchTexts.empty()) return DocsMatch(docs, filter);
  // The extensions are the documents' alone; terms the documents lack must be in the texts.
  SearchFilter rest = filter;
  rest.Terms.clear();
  if (!filter.Extensions.empty() && !DocsMatch(docs, rest)) return false;
  std::vector<std::string> needed;
  for (const std::string& term : filter.Terms) {
    if (std::none_of(docs.begin(), docs.end(), [&](const SearchDocument& d) {
          return d.Folded.find(term) != std::string::npos;
        })) {
      needed.push_back(term);
    }
  }
  return tests.HoldAll(u.item, DerivedTexts(u.item), needed);
}

base::Status ScanUnready(Conn& conn, const base::Context& ctx, const Predicate& pred,
                         const std::vector<int64_t>* unready, const SearchDeriver& derive,
                         const std::function<bool(UnreadyItem&)>& visit) {
  if (unready && unready->empty()) return {};
  Values args = pred.args;
  Sql sql = Sql("SELECT ") + kItemColumns +
            Sql(", EXISTS (SELECT 1 FROM history_search_docs d WHERE d.item_seq = i.seq)") +
            kItemFrom + Sql(" WHERE ") + pred.Joined();
  std::string list;
  if (unready) {
    list = JsonIds(*unready);
    sql += Sql(" AND o.item_seq IN (SELECT value FROM json_each(?))");
    args.push_back(V(list));
  } else {
    sql += kReadyTest;
  }
  sql += Sql(" ORDER BY o.order_ms DESC, o.item_seq DESC");
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx, sql, args));
  std::vector<HistoryItem> batch;
  std::vector<bool> has_docs;
  for (bool more = true; more;) {
    batch.clear();
    has_docs.clear();
    while (batch.size() < kScanBatch) {
      ZUVI_ASSIGN_OR_RETURN(more, rows.Next());
      if (!more) break;
      ScanItem(rows, batch.emplace_back());
      has_docs.push_back(rows.Int64(kHasDocsColumn) != 0);
    }
    if (batch.empty()) break;
    ZUVI_RETURN_IF_ERROR(FillAll(conn, ctx, batch, /*with_inline=*/true));
    for (size_t k = 0; k < batch.size(); ++k) {
      UnreadyItem u{std::move(batch[k])};
      u.item.SearchDocs.clear();
      derive(u.item);
      u.derived = u.item.SearchDocs.size();
      if (has_docs[k]) {
        ZUVI_RETURN_IF_ERROR(AppendStoredDocs(conn, ctx, u.item.Seq, u.item.SearchDocs));
      }
      if (!visit(u)) return {};
    }
    if (ctx.Done()) return ctx.Err();
  }
  return {};
}

}  // namespace zuvi::store::internal
