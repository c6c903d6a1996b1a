// The catalogues the search field offers: the sources, file extensions and tags of the history.

#include <set>
#include <string>
#include <tuple>

#include "base/text.h"
#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

base::Result<CandidatePage> Store::SearchCandidates(const base::Context& ctx,
                                                    std::string_view field, std::string_view query,
                                                    std::string_view after_key,
                                                    std::string_view exclude, int limit,
                                                    int64_t now_ms, const SearchDeriver& derive) {
  if (field != "source" && field != "extension" && field != "tag") {
    return base::Err(kErrInvalidCatalogueField);
  }
  return AroundDamage(ctx, [&](const std::string* unreadable) {
    return CatalogueRows(ctx, field, query, after_key, exclude, limit, now_ms, derive, unreadable);
  });
}

base::Result<CandidatePage> Store::CatalogueRows(const base::Context& ctx, std::string_view field,
                                                 std::string_view query, std::string_view after_key,
                                                 std::string_view exclude, int limit,
                                                 int64_t now_ms, const SearchDeriver& derive,
                                                 const std::string* unreadable) {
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
  if (field == "source") {
    std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> rows;
    rows.emplace("local", "local", "本机", "local", "");
    // The expiry (and in a damaged file the unreadable items passed over on their order rows).
    Predicate pred;
    pred.unreadable = unreadable;
    HistoryQuery expiry;
    expiry.NowMs = now_ms;
    HistoryPredicate(expiry, pred);
    ZUVI_ASSIGN_OR_RETURN(
        Rows r,
        conn.Query(ctx,
                   Sql("SELECT DISTINCT i.origin_kind, i.device_id, coalesce(nullif(d.name, "
                       "''), nullif(d.reported_name, ''), i.device_id)") +
                       (unreadable ? kItemFrom : Sql(" FROM clip_items i")) +
                       Sql(" LEFT JOIN devices d ON d.id = i.device_id WHERE i.origin_kind IN "
                           "('remote_device', 'external', 'migration') AND ") +
                       pred.Joined(),
                   pred.args));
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
    ZUVI_ASSIGN_OR_RETURN(bool ready, CheckSearchReady(conn, ctx, read, unready,
                                                       static_cast<bool>(derive), unreadable));
    std::set<std::string> extensions;
    // In a damaged file the documents come first and an unreadable item's are passed over
    // before its row is sought.
    Values args = {V(now_ms)};
    if (unreadable) args.push_back(V(*unreadable));
    ZUVI_ASSIGN_OR_RETURN(
        Rows r,
        conn.Query(ctx,
                   unreadable ? Sql("SELECT DISTINCT d.extension FROM history_search_docs d "
                                    "CROSS JOIN clip_items i ON i.seq = d.item_seq WHERE "
                                    "d.extension <> '' AND ") +
                                    kNotExpired +
                                    Sql(" AND d.item_seq NOT IN (SELECT value FROM json_each(?))")
                              : Sql("SELECT DISTINCT d.extension FROM history_search_docs d JOIN "
                                    "clip_items i ON i.seq = d.item_seq WHERE d.extension <> '' "
                                    "AND ") +
                                    kNotExpired,
                   args));
    ZUVI_RETURN_IF_ERROR(ForEachRow(r, [&](const Rows& row) { extensions.insert(row.Text(0)); }));
    if (!ready) {
      Predicate pred;
      pred.unreadable = unreadable;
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
