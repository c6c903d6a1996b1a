#include "internal/store/integrity.h"

#include <array>
#include <cstdint>
#include <string>

#include "base/fs.h"
#include "internal/store/internal.h"

namespace zuvi::store::internal {
namespace {

// The rows that belong to an item, by table: deleting the rows of items the file no longer has,
// as deleting each item would have. An annotation's assets go with it (the foreign keys cascade);
// the last statement takes those whose annotation itself is gone.
const Sql kOrphanDeletes[] = {
    "DELETE FROM clip_item_order WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM clip_item_parts WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM clip_tags WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM clip_item_sync WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM clip_item_sync_targets WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM history_enrichments WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM history_enrichment_search_state WHERE item_seq NOT IN (SELECT seq FROM "
    "clip_items)",
    "DELETE FROM history_search_docs WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM history_search_state WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM history_search_texts WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM history_search_sketch WHERE NOT EXISTS (SELECT 1 FROM history_search_texts t "
    "WHERE t.item_seq = history_search_sketch.item_seq AND t.part = history_search_sketch.part)",
    "DELETE FROM history_annotations WHERE item_seq NOT IN (SELECT seq FROM clip_items)",
    "DELETE FROM history_annotation_assets WHERE annotation_id NOT IN (SELECT id FROM "
    "history_annotations)",
};

// Why the counts of a file disagree with its items, or empty when they agree. Each count walks
// one index, not the rows: the order rows are counted through the order index, which every
// listing walks, so that a lost page of it shows here, before anything is written (count(*)
// would count the table's pages instead).
base::Result<std::string> CountsDisagree(Conn& conn, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows, conn.Query(ctx,
                            "SELECT (SELECT count(*) FROM clip_items), (SELECT count(order_ms) "
                            "FROM clip_item_order INDEXED BY clip_item_order_time), (SELECT "
                            "count(*) FROM history_search_state)"));
  ZUVI_ASSIGN_OR_RETURN(bool some, rows.Next());
  if (!some) return std::string();
  const int64_t items = rows.Int64(0), order = rows.Int64(1), states = rows.Int64(2);
  // The open gives every item its order row; a delete takes both rows of an item.
  if (order != items) {
    return std::to_string(order) + " order rows for " + std::to_string(items) + " items";
  }
  if (states > items) {
    return std::to_string(states) + " search states for " + std::to_string(items) + " items";
  }
  return std::string();
}

// Rebuilds the derived rows in the caller's transaction (see EnsureDerivedAgree).
base::Status Rebuild(Conn& conn, const base::Context& ctx, DerivedRepair& out) {
  // The full-text index anew from the documents as they stand: the deletes below and the
  // search repair then remove from it exactly what it holds. The index cannot even be opened
  // without its format version and its structure record, which a rebuild from another file's
  // rows may have lost: where missing, they are put back as an empty index has them, and the
  // rebuild replaces every row of the index's own tables.
  ZUVI_RETURN_IF_ERROR(conn.Exec(
      ctx, "INSERT OR IGNORE INTO history_search_fts_config (k, v) VALUES ('version', 4)"));
  ZUVI_RETURN_IF_ERROR(conn.Exec(
      ctx,
      "INSERT OR IGNORE INTO history_search_fts_data (id, block) VALUES (10, x'00000000000000')"));
  ZUVI_RETURN_IF_ERROR(
      conn.Exec(ctx, "INSERT INTO history_search_fts (history_search_fts) VALUES ('rebuild')"));
  for (const Sql& sql : kOrphanDeletes) {
    ZUVI_ASSIGN_OR_RETURN(db::ExecResult gone, conn.Exec(ctx, sql));
    out.orphans += gone.changes;
  }
  ZUVI_RETURN_IF_ERROR(
      conn.Exec(ctx,
                "UPDATE history_search_totals SET reserved = (SELECT coalesce(sum(reserved), 0) "
                "FROM history_search_state) WHERE id = 1"));
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                 "UPDATE history_enrichment_search_totals SET reserved = (SELECT "
                                 "coalesce(sum(reserved), 0) FROM history_enrichment_search_state) "
                                 "WHERE id = 1"));
  // Documents derived from parts that the copy may have lost: every item is derived again.
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "UPDATE history_search_state SET ready = 0"));
  ZUVI_ASSIGN_OR_RETURN(out.rederive, conn.QueryInt64(ctx, "SELECT count(*) FROM clip_items"));
  out.rebuilt = true;
  return {};
}

// "PRAGMA application_id = kAgreedApplicationId": a pragma takes no bound value.
const Sql kSetAgreed = "PRAGMA application_id = 2054518377";
static_assert(kAgreedApplicationId == 2054518377);

}  // namespace

bool LeftOpen(const std::filesystem::path& path) {
  return base::Lstat(path.string() + "-wal").has_value();
}

base::Status CheckIntegrity(db::Conn& conn, const base::Context& ctx, sqldb::DamageMark& damage) {
  // The first three faults say where the damage is; a whole list could run to thousands.
  ZUVI_ASSIGN_OR_RETURN(db::Rows rows, conn.Query(ctx, "PRAGMA main.integrity_check(3)"));
  std::string found;
  for (;;) {
    base::Result<bool> more = rows.Next();
    // A page too damaged to read ends the check after the faults it listed.
    if (!more && !more.error().Is(sqldb::kErrDamaged)) return base::Err(std::move(more).error());
    if (!more) {
      if (found.empty()) return base::Err(damage.Error());
      break;
    }
    if (!*more) break;
    const std::string_view line = rows.TextView(0);
    if (line == "ok") continue;
    if (!found.empty()) found += "; ";
    found += line;
  }
  if (found.empty()) return {};
  damage.SetChecked("integrity check: " + found);
  return base::Err(damage.Error());
}

FileOrigin InspectOrigin(const std::filesystem::path& path, bool left_open) {
  auto file = base::OpenRegularFollowing(path.string());
  if (!file) return FileOrigin::kElsewhere;
  // Bytes 18 and 19 of the header, the file format's write and read versions: 2 in
  // write-ahead-log mode. A file switches to that mode with a write to the file itself, never to
  // the log, so the file's own bytes tell.
  std::array<uint8_t, 20> header{};
  size_t got = 0;
  while (got < header.size()) {
    auto n = file->ReadAt(std::span(header).subspan(got), static_cast<int64_t>(got));
    if (!n) break;
    got += *n;
  }
  if (got == 0) return FileOrigin::kNew;
  if (got < header.size() || header[18] != 2 || header[19] != 2 || left_open) {
    return FileOrigin::kElsewhere;
  }
  return FileOrigin::kStore;
}

base::Result<DerivedRepair> EnsureDerivedAgree(Conn& conn, const base::Context& ctx,
                                               FileOrigin origin) {
  ZUVI_ASSIGN_OR_RETURN(int64_t id, conn.QueryInt64(ctx, "PRAGMA application_id"));
  const bool agreed = id == kAgreedApplicationId;
  DerivedRepair out;
  if (!agreed && origin == FileOrigin::kElsewhere) out.reason = "the file was written elsewhere";
  if (out.reason.empty() && origin != FileOrigin::kNew) {
    ZUVI_ASSIGN_OR_RETURN(out.reason, CountsDisagree(conn, ctx));
  }
  if (agreed && out.reason.empty()) return out;
  ZUVI_ASSIGN_OR_RETURN(db::Tx tx, db::Tx::Begin(conn, ctx, /*immediate=*/true));
  if (!out.reason.empty()) ZUVI_RETURN_IF_ERROR(Rebuild(conn, ctx, out));
  // In the same transaction: a rebuild that does not commit leaves the file to the next open.
  ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, kSetAgreed));
  ZUVI_RETURN_IF_ERROR(tx.Commit());
  return out;
}

}  // namespace zuvi::store::internal
