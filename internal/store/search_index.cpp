// The search index: documents per item with their trigram index, byte budgets kept as running
// totals by triggers, and ready marks.

#include <algorithm>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/schema.h"
#include "internal/store/short_index.h"
#include "internal/store/store.h"

namespace zuvi::store {
namespace internal {
namespace {

base::Status InsertDocs(Conn& conn, const base::Context& ctx, int64_t seq, std::string_view source,
                        std::string_view default_kind, const std::vector<SearchDocument>& docs) {
  for (const SearchDocument& d : docs) {
    const Value args[] = {V(seq),    V(source),   V(d.Kind.empty() ? default_kind : d.Kind),
                          V(d.Text), V(d.Folded), V(d.Extension)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                   "INSERT INTO history_search_docs (item_seq, source, doc_kind, "
                                   "body, folded, extension) VALUES (?, ?, ?, ?, ?, ?)",
                                   args));
  }
  return {};
}

// Fewer items than this leave the indexes document by document, whatever share they hold.
constexpr size_t kRebuildMinItems = 64;

// How the listed items' documents are best deleted. rebuild: they outnumber the others, so that a
// rebuild of the indexes reads fewer documents than the per-document removals would. rewrite: the
// others are so few that copying what remains into new files writes less than overwriting every
// freed page (through the log and back into the file).
struct DeletePlan {
  bool rebuild = false;
  bool rewrite = false;
};
base::Result<DeletePlan> PlanDelete(Conn& conn, const base::Context& ctx,
                                    const std::string& seq_list, size_t count) {
  if (count < kRebuildMinItems) return DeletePlan{};
  const Value args[] = {V(seq_list)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      conn.Query(ctx,
                 "SELECT (SELECT count(*) FROM json_each(?) j CROSS JOIN history_search_docs d ON "
                 "d.item_seq = j.value), (SELECT count(*) FROM history_search_docs)",
                 args));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return DeletePlan{};
  const int64_t going = rows.Int64(0);
  const int64_t staying = rows.Int64(1) - going;
  return DeletePlan{.rebuild = going > staying, .rewrite = going >= 4 * staying};
}

}  // namespace

base::Result<bool> DeleteItemRows(Conn& conn, const base::Context& ctx, const std::string& seq_list,
                                  size_t count, bool leave_freed) {
  const Value args[] = {V(seq_list)};
  static const Sql kDelete = "DELETE FROM clip_items WHERE seq IN (SELECT value FROM json_each(?))";
  ZUVI_ASSIGN_OR_RETURN(DeletePlan plan, PlanDelete(conn, ctx, seq_list, count));
  if (!plan.rebuild) {
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, kDelete, args));
    return false;
  }
  // The caller rewrites the files without their free pages: overwriting each freed page first
  // would only write most of the database twice more (through the log and back).
  leave_freed = leave_freed && plan.rewrite;
  if (leave_freed) ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "PRAGMA secure_delete = OFF"));
  // The trigram index's delete trigger is dropped and made again with its own text inside the
  // transaction, so that the schema is unchanged once it commits and a rollback restores it.
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DROP TRIGGER history_search_ad"));
  ZUVI_ASSIGN_OR_RETURN(int64_t built, PauseShortDeletes(conn, ctx));
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, kDelete, args));
  ZUVI_RETURN_IF_ERROR(
      conn.Exec(ctx, "INSERT INTO history_search_fts (history_search_fts) VALUES ('rebuild')"));
  ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, schema::kSearchDeleteTrigger));
  ZUVI_RETURN_IF_ERROR(RebuildShortIndex(conn, ctx, built));
  return leave_freed;
}

base::Status EnsureSearchSchema(Conn& conn, const base::Context& ctx) {
  return conn.ExecScript(ctx, schema::kSearch);
}

int64_t SearchCost(const std::vector<SearchDocument>& docs) {
  int64_t cost = 0;
  for (const SearchDocument& d : docs) {
    cost += 8 * static_cast<int64_t>(d.Text.size() + d.Folded.size()) + 256;
  }
  return cost;
}

base::Result<bool> InsertSearch(Conn& conn, const base::Context& ctx, int64_t seq,
                                const std::vector<SearchDocument>& docs,
                                const std::vector<SearchText>& texts, bool ready, int64_t budget) {
  const int64_t cost = SearchCost(docs) + TextsCost(texts);
  ZUVI_ASSIGN_OR_RETURN(
      int64_t reserved,
      conn.QueryInt64(ctx, "SELECT reserved FROM history_search_totals WHERE id = 1"));
  if (budget <= 0) budget = kDefaultBaseBudget;
  // A text whose bytes were not checked has no sketch that could stand for it in the index.
  const bool sketched =
      std::all_of(texts.begin(), texts.end(), [](const SearchText& t) { return t.Sketched; });
  const bool stored = ready && sketched && cost <= budget - reserved;
  const Value args[] = {V(seq), V(stored), V(stored ? cost : int64_t{0})};
  ZUVI_RETURN_IF_ERROR(conn.Exec(
      ctx, "INSERT INTO history_search_state (item_seq, ready, reserved) VALUES (?, ?, ?)", args));
  if (!stored) return false;
  ZUVI_RETURN_IF_ERROR(InsertDocs(conn, ctx, seq, "base", "text", docs));
  ZUVI_RETURN_IF_ERROR(InsertTexts(conn, ctx, seq, texts));
  return true;
}

base::Result<bool> ReplaceEnrichmentSearch(Conn& conn, const base::Context& ctx, int64_t seq,
                                           std::string_view plugin_id,
                                           const std::vector<SearchDocument>& docs,
                                           int64_t budget) {
  std::string source = "enricher:";
  source += plugin_id;
  bool deleted = false;
  {
    const Value args[] = {V(seq), V(source)};
    ZUVI_ASSIGN_OR_RETURN(
        db::ExecResult res,
        conn.Exec(ctx, "DELETE FROM history_search_docs WHERE item_seq = ? AND source = ?", args));
    deleted = res.changes > 0;
  }
  {
    const Value args[] = {V(seq), V(plugin_id)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx, "DELETE FROM history_enrichment_search_state WHERE item_seq = ? AND plugin_id = ?",
        args));
  }
  if (docs.empty()) return deleted;
  const int64_t cost = SearchCost(docs);
  ZUVI_ASSIGN_OR_RETURN(
      int64_t reserved,
      conn.QueryInt64(ctx, "SELECT reserved FROM history_enrichment_search_totals WHERE id = 1"));
  if (budget <= 0) budget = kDefaultEnrichmentBudget;
  if (cost > budget - reserved) return deleted;
  {
    const Value args[] = {V(seq), V(plugin_id), V(cost)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                   "INSERT INTO history_enrichment_search_state (item_seq, "
                                   "plugin_id, reserved) VALUES (?, ?, ?)",
                                   args));
  }
  ZUVI_RETURN_IF_ERROR(InsertDocs(conn, ctx, seq, source, "derived", docs));
  return true;
}

}  // namespace internal

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

base::Status Store::RepairSearch(const HistoryItem& item) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  ZUVI_ASSIGN_OR_RETURN(db::Tx tx, db::Tx::Begin(conn, ctx, /*immediate=*/true));
  const Value args[] = {V(item.Seq)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(
      ctx, "DELETE FROM history_search_docs WHERE item_seq = ? AND source = 'base'", args));
  // The texts' sketches go with their rows.
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM history_search_texts WHERE item_seq = ?", args));
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM history_search_state WHERE item_seq = ?", args));
  ZUVI_ASSIGN_OR_RETURN(bool stored,
                        InsertSearch(conn, ctx, item.Seq, item.SearchDocs, item.SearchTexts,
                                     item.SearchReady, item.SearchBudget));
  const std::pair<int64_t, bool> marks[] = {{item.Seq, stored}};
  return CommitReady(tx, marks);
}

base::Status Store::CommitReady(db::Tx& tx, std::span<const std::pair<int64_t, bool>> marks) {
  std::unique_lock<std::shared_mutex> lock(ready_mu_);
  ZUVI_RETURN_IF_ERROR(tx.Commit());
  for (const auto& [seq, ready] : marks) {
    if (ready) {
      unready_.erase(seq);
    } else {
      unready_.insert(seq);
    }
  }
  return {};
}

void Store::ForgetUnready(std::span<const int64_t> seqs) {
  std::unique_lock<std::shared_mutex> lock(ready_mu_);
  for (int64_t seq : seqs) unready_.erase(seq);
}

base::Status Store::LoadUnready() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return LoadUnready(lease.conn());
}

base::Status Store::LoadUnready(Conn& conn) {
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows, conn.Query(NoCancel(),
                            "SELECT seq FROM clip_items i WHERE NOT EXISTS (SELECT 1 FROM "
                            "history_search_state s WHERE s.item_seq = i.seq AND s.ready = 1)"));
  std::unique_lock<std::shared_mutex> lock(ready_mu_);
  unready_.clear();
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return {};
    unready_.insert(rows.Int64(0));
  }
}

}  // namespace zuvi::store
