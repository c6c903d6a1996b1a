// Sync state of items, the interruption of pending work, expiry, receive dedup reads and writes,
// and cleanup candidates.

#include <algorithm>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

namespace {

// The condition that no tag of the item is among the protected tags (always true without any).
Sql CleanupWhere(const std::vector<std::string>& protected_tags, Values& args) {
  if (protected_tags.empty()) return "1";
  for (const std::string& t : protected_tags) args.push_back(V(t));
  return Sql("NOT EXISTS (SELECT 1 FROM clip_tags t WHERE t.item_seq = i.seq AND t.tag IN (") +
         Sql::Placeholders(protected_tags.size()) + Sql("))");
}

}  // namespace

base::Result<uint64_t> Store::SetSyncState(std::string_view id, std::string_view state,
                                           const std::map<std::string, BackendSync>& backends,
                                           const std::vector<TargetSync>& targets, int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Result<uint64_t> {
    const Value id_arg[] = {V(id)};
    auto seq = conn.QueryInt64(ctx, "SELECT seq FROM clip_items WHERE id = ?", id_arg);
    if (!seq) {
      if (seq.error().Is(db::kErrNoRows)) return base::Err(kErrNoHistoryItem);
      return base::Err(std::move(seq).error());
    }
    const Value seq_arg[] = {V(*seq)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM clip_item_sync WHERE item_seq = ?", seq_arg));
    for (const auto& [backend, s] : backends) {
      ZUVI_RETURN_IF_ERROR(InsertBackendSync(conn, ctx, *seq, backend, s));
    }
    for (const TargetSync& t : targets) ZUVI_RETURN_IF_ERROR(UpsertTargetSync(conn, ctx, *seq, t));
    const Value args[] = {V(state), V(now_ms), V(*seq)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                   "UPDATE clip_items SET sync_state = ?, revision = revision + 1, "
                                   "updated_ms = ? WHERE seq = ?",
                                   args));
    return Bump(conn, ctx);
  });
}

base::Result<std::vector<std::string>> Store::InterruptPending(int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  ZUVI_ASSIGN_OR_RETURN(db::Tx tx, db::Tx::Begin(conn, ctx, /*immediate=*/true));
  std::vector<std::string> ids;
  {
    ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                                "SELECT id FROM clip_items WHERE sync_state = "
                                                "'pending' ORDER BY seq"));
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
      if (!more) break;
      ids.push_back(rows.Text(0));
    }
  }
  // Nothing is in flight at open: backend rows left pending and targets left queued or sending
  // would otherwise stay so for ever, even when no item as a whole is pending any more.
  const Value now[] = {V(now_ms)};
  ZUVI_ASSIGN_OR_RETURN(
      db::ExecResult backends,
      conn.Exec(ctx, "UPDATE clip_item_sync SET state = 'interrupted' WHERE state = 'pending'"));
  ZUVI_ASSIGN_OR_RETURN(db::ExecResult targets,
                        conn.Exec(ctx,
                                  "UPDATE clip_item_sync_targets SET state = 'interrupted', "
                                  "updated_ms = ? WHERE state IN ('queued', 'sending')",
                                  now));
  if (ids.empty() && backends.changes == 0 && targets.changes == 0) return ids;  // rolls back
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                 "UPDATE clip_items SET sync_state = 'interrupted', revision = "
                                 "revision + 1, updated_ms = ? WHERE sync_state = 'pending'",
                                 now));
  ZUVI_RETURN_IF_ERROR(Bump(conn, ctx));
  ZUVI_RETURN_IF_ERROR(tx.Commit());
  return ids;
}

base::Result<ExpiredResult> Store::ExpiredHistory(int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  ZUVI_ASSIGN_OR_RETURN(db::Tx tx, db::Tx::Begin(conn, ctx, /*immediate=*/true));
  ExpiredResult out;
  std::vector<int64_t> seqs;
  {
    const Value now[] = {V(now_ms)};
    ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                                "SELECT seq, id FROM clip_items WHERE expires_ms "
                                                "> 0 AND expires_ms <= ? ORDER BY seq",
                                                now));
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
      if (!more) break;
      seqs.push_back(rows.Int64(0));
      out.IDs.push_back(rows.Text(1));
    }
  }
  if (seqs.empty()) {
    ZUVI_ASSIGN_OR_RETURN(out.Revision, ReadRevision(conn, ctx));
    return out;  // nothing committed
  }
  ZUVI_ASSIGN_OR_RETURN(out.Blobs, DeleteSeqs(conn, ctx, seqs));
  ZUVI_ASSIGN_OR_RETURN(out.Revision, Bump(conn, ctx));
  ZUVI_RETURN_IF_ERROR(tx.Commit());
  ForgetUnready(seqs);
  return out;
}

base::Status Store::PutDedup(const Dedup& dedup) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  return InTx(conn, NoCancel(),
              [&] { return PutDedupRow(conn, NoCancel(), /*committed=*/false, dedup); });
}

base::Result<bool> Store::HasDedup(const DedupKey& key, int64_t now_ms, int64_t ttl_ms) {
  ZUVI_ASSIGN_OR_RETURN(DedupLookup l, LookupDedup(key, now_ms, ttl_ms));
  return l.Seen;
}

base::Result<DedupLookup> Store::LookupDedup(const DedupKey& key, int64_t now_ms, int64_t ttl_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(key.Source), V(key.Transfer), V(key.View), V(now_ms - ttl_ms)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(NoCancel(),
                                                "SELECT history_committed FROM sync_dedup WHERE "
                                                "source = ? AND transfer_id = ? AND view_hash = ? "
                                                "AND created_ms > ?",
                                                args));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return DedupLookup{};
  return DedupLookup{true, rows.Int64(0) != 0};
}

base::Result<RelayReceipt> Store::LookupRelayReceipt(std::string_view source,
                                                     std::string_view transfer_id,
                                                     std::string_view signature, int64_t now_ms,
                                                     int64_t ttl_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const std::string discard = "relay-discard:" + std::string(signature);
  const Value args[] = {V(signature), V(discard), V(source), V(transfer_id), V(now_ms - ttl_ms)};
  ZUVI_ASSIGN_OR_RETURN(
      int64_t rating,
      lease->QueryInt64(NoCancel(),
                        "SELECT coalesce(max(CASE WHEN relay_signature <> ?1 THEN 1 WHEN "
                        "view_hash = ?2 THEN 2 WHEN history_committed = 1 THEN 4 ELSE 3 END), 0) "
                        "FROM sync_dedup WHERE source = ?3 AND transfer_id = ?4 AND created_ms > "
                        "?5 AND relay_signature <> ''",
                        args));
  return static_cast<RelayReceipt>(rating);
}

base::Status Store::DeleteDedup(const DedupKey& key) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(key.Source), V(key.Transfer), V(key.View)};
  ZUVI_RETURN_IF_ERROR(lease->Exec(
      NoCancel(), "DELETE FROM sync_dedup WHERE source = ? AND transfer_id = ? AND view_hash = ?",
      args));
  return {};
}

base::Result<bool> Store::HasOtherDedupView(const DedupKey& key, std::string_view second_view,
                                            int64_t now_ms, int64_t ttl_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(key.Source), V(key.Transfer), V(now_ms - ttl_ms), V(key.View),
                        V(second_view)};
  ZUVI_ASSIGN_OR_RETURN(
      int64_t n, lease->QueryInt64(NoCancel(),
                                   "SELECT EXISTS (SELECT 1 FROM sync_dedup WHERE source = ? AND "
                                   "transfer_id = ? AND created_ms > ? AND view_hash <> ? AND "
                                   "view_hash <> ?)",
                                   args));
  return n != 0;
}

base::Result<OrdinaryReceiveDedup> Store::LookupOrdinaryReceiveDedup(const DedupKey& key,
                                                                     int64_t now_ms,
                                                                     int64_t ttl_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(key.View), V(key.Source), V(key.Transfer), V(now_ms - ttl_ms)};
  // substr instead of LIKE: a view may hold '%' or '_'.
  ZUVI_ASSIGN_OR_RETURN(
      int64_t rating,
      lease->QueryInt64(NoCancel(),
                        "SELECT coalesce(max(CASE WHEN view_hash = ?1 THEN 1 + history_committed "
                        "ELSE 0 END), -1) FROM sync_dedup WHERE source = ?2 AND transfer_id = ?3 "
                        "AND created_ms > ?4 AND (view_hash = ?1 OR substr(view_hash, 1, 6) = "
                        "'hedge:' OR substr(view_hash, 1, 14) = 'hedge-discard:')",
                        args));
  return OrdinaryReceiveDedup{rating > 0, rating == 2, rating == 0};
}

base::Result<std::vector<HistoryItem>> Store::HistoryCleanupCandidates(
    const std::vector<std::string>& protected_tags, int64_t exclude_seq, int limit,
    std::string_view mode, int64_t created_at_most) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Values args;
  // The items' table first, in the creation-time index's order, so that the limit ends the walk
  // (the listing's join order would read the whole order table and sort it on every call).
  Sql sql = Sql("SELECT ") + kItemColumns +
            Sql(" FROM clip_items i CROSS JOIN clip_item_order o ON o.item_seq = i.seq WHERE ") +
            CleanupWhere(protected_tags, args) + Sql(" AND i.seq <> ?");
  args.push_back(V(exclude_seq));
  if (created_at_most > 0) {
    sql += Sql(" AND i.created_ms <= ?");
    args.push_back(V(created_at_most));
  }
  if (mode == "cache") {
    sql +=
        Sql(" AND EXISTS (SELECT 1 FROM clip_item_parts p WHERE p.item_seq = i.seq AND "
            "substr(p.ref, 1, 6) = 'cache:')");
  } else if (mode == "owned") {
    sql += Sql(
        " AND (length(i.source_application) > 0 OR EXISTS (SELECT 1 FROM clip_item_parts p WHERE "
        "p.item_seq = i.seq AND NOT (p.kind = 'file' AND p.ref <> '')) OR EXISTS (SELECT 1 FROM "
        "history_annotations a WHERE a.item_seq = i.seq))");
  }
  sql += Sql(" ORDER BY i.created_ms, i.seq LIMIT ?");
  args.push_back(V(int64_t{limit}));
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(NoCancel(), sql, args));
  std::vector<HistoryItem> items;
  ZUVI_RETURN_IF_ERROR(ReadItems(rows, items));
  return items;
}

base::Result<std::vector<HistoryItem>> Store::HistoryCountCandidates(
    const std::vector<std::string>& protected_tags, int64_t exclude_seq, int limit) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Values args;
  // The order table first, in its index's order, so that the limit ends the walk.
  Sql sql = Sql("SELECT ") + kItemColumns +
            Sql(" FROM clip_item_order o CROSS JOIN clip_items i ON i.seq = o.item_seq WHERE ") +
            CleanupWhere(protected_tags, args) +
            Sql(" AND i.seq <> ? ORDER BY o.order_ms, o.item_seq LIMIT ?");
  args.push_back(V(exclude_seq));
  args.push_back(V(int64_t{limit}));
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(NoCancel(), sql, args));
  std::vector<HistoryItem> items;
  ZUVI_RETURN_IF_ERROR(ReadItems(rows, items));
  return items;
}

base::Result<int64_t> Store::CleanupHistoryCount(const std::vector<std::string>& protected_tags) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Values args;
  const Sql sql =
      Sql("SELECT count(*) FROM clip_items i WHERE ") + CleanupWhere(protected_tags, args);
  return lease->QueryInt64(NoCancel(), sql, args);
}

}  // namespace zuvi::store
