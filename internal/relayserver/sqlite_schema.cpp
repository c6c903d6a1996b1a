#include "internal/relayserver/sqlite_schema.h"

#include <cstdint>
#include <string_view>

namespace zuvi::relay {
namespace {

constexpr sqldb::Sql kSchema = sqldb::Sql(
    "CREATE TABLE IF NOT EXISTS access_keys(hash TEXT PRIMARY KEY, expires_ms INTEGER NOT NULL,"
    " revoked INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS mailboxes(id TEXT PRIMARY KEY, owner_device TEXT NOT NULL,"
    " access_key TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS senders(mailbox TEXT NOT NULL, token_hash TEXT NOT NULL,"
    " max_bytes INTEGER NOT NULL, PRIMARY KEY(mailbox, token_hash));"
    "CREATE TABLE IF NOT EXISTS transfers(row INTEGER PRIMARY KEY AUTOINCREMENT,"
    " mailbox TEXT NOT NULL, transfer_id TEXT NOT NULL, sender_token TEXT NOT NULL,"
    " sig TEXT NOT NULL, envelope TEXT NOT NULL, total_chunks INTEGER NOT NULL,"
    " chunk_size INTEGER NOT NULL, total_bytes INTEGER NOT NULL, expires_ms INTEGER NOT NULL,"
    " created_ms INTEGER NOT NULL, reserved INTEGER NOT NULL, acked INTEGER NOT NULL DEFAULT 0,"
    " upload_mode TEXT NOT NULL, UNIQUE(mailbox, transfer_id));"
    "CREATE TABLE IF NOT EXISTS chunks(row INTEGER NOT NULL, idx INTEGER NOT NULL,"
    " PRIMARY KEY(row, idx));"
    "CREATE TABLE IF NOT EXISTS nonces(nonce TEXT PRIMARY KEY, seen_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS nonce_fences(signer TEXT PRIMARY KEY, until_ms INTEGER NOT NULL,"
    " boot TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " mailbox TEXT NOT NULL, kind TEXT NOT NULL, data TEXT NOT NULL,"
    " transfer_id TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS events_mailbox ON events(mailbox, seq);"
    "CREATE TABLE IF NOT EXISTS secrets(name TEXT PRIMARY KEY, value BLOB NOT NULL);"
    // The transfers acknowledged or deleted whose chunk files the reclaimer has yet to remove.
    "CREATE TABLE IF NOT EXISTS chunk_reclaims(row INTEGER PRIMARY KEY);");

// Databases made before mailboxes counted against their access key and events belonged to their
// transfer get the columns; an old event learns its transfer from its data.
struct AddedColumn {
  const char* table;
  const char* column;
  sqldb::Sql add;
  sqldb::Sql fill;  // empty: nothing to fill in
};
const AddedColumn kAddedColumns[] = {
    {"mailboxes", "access_key",
     sqldb::Sql("ALTER TABLE mailboxes ADD COLUMN access_key TEXT NOT NULL DEFAULT ''"),
     sqldb::Sql("")},
    {"events", "transfer_id",
     sqldb::Sql("ALTER TABLE events ADD COLUMN transfer_id TEXT NOT NULL DEFAULT ''"),
     sqldb::Sql("UPDATE events SET transfer_id = COALESCE(json_extract(data, '$.transfer_id'), '')"
                " WHERE json_valid(data)")},
};
constexpr sqldb::Sql kEventsIndex = sqldb::Sql(
    "CREATE INDEX IF NOT EXISTS events_transfer ON events(mailbox, transfer_id);"
    "CREATE INDEX IF NOT EXISTS mailboxes_key ON mailboxes(access_key);");

// What each mailbox's transfers hold, kept up to date with every insert, acknowledgement and
// delete in the same transaction, so that a create's check reads a row per mailbox of its key
// instead of every transfer the key holds: the sums of the envelopes' bytes, the transfers and
// their chunks, and of the unacknowledged ones, their count, sealed bytes and chunks.
constexpr sqldb::Sql kHoldingsTable = sqldb::Sql(
    "CREATE TABLE mailbox_holdings(mailbox TEXT PRIMARY KEY, envelope_bytes INTEGER NOT NULL,"
    " transfers INTEGER NOT NULL, chunks INTEGER NOT NULL, open_transfers INTEGER NOT NULL,"
    " open_bytes INTEGER NOT NULL, open_chunks INTEGER NOT NULL)");
// A database made before the holdings were kept gets them from its transfers, once.
constexpr sqldb::Sql kFillHoldings = sqldb::Sql(
    "INSERT INTO mailbox_holdings SELECT mailbox, SUM(LENGTH(CAST(envelope AS BLOB))), COUNT(*),"
    " SUM(total_chunks), SUM(1 - acked), SUM((1 - acked) * total_bytes),"
    " SUM((1 - acked) * total_chunks) FROM transfers GROUP BY mailbox");
base::Status AddHoldings(sqldb::DB& db) {
  const base::Context ctx = base::Context::Background();
  ZUVI_ASSIGN_OR_RETURN(int64_t n, db.QueryInt64(ctx,
                                                 "SELECT COUNT(*) FROM sqlite_master WHERE"
                                                 " type = 'table' AND name = 'mailbox_holdings'"));
  if (n > 0) return {};
  return db.WithTx(ctx, [&](sqldb::Tx& tx) -> base::Status {
    ZUVI_RETURN_IF_ERROR(tx.ExecScript(ctx, kHoldingsTable));
    return tx.ExecScript(ctx, kFillHoldings);
  });
}

base::Status AddMissingColumns(sqldb::DB& db) {
  const base::Context ctx = base::Context::Background();
  for (const AddedColumn& c : kAddedColumns) {
    ZUVI_ASSIGN_OR_RETURN(
        int64_t n, db.QueryInt64(ctx, "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?",
                                 std::string_view(c.table), std::string_view(c.column)));
    if (n > 0) continue;
    ZUVI_RETURN_IF_ERROR(db.ExecScript(ctx, c.add));
    if (!c.fill.text().empty()) ZUVI_RETURN_IF_ERROR(db.ExecScript(ctx, c.fill));
  }
  ZUVI_RETURN_IF_ERROR(db.ExecScript(ctx, kEventsIndex));
  return AddHoldings(db);
}

}  // namespace

base::Status CreateSqliteSchema(sqldb::DB& db) {
  ZUVI_RETURN_IF_ERROR(db.ExecScript(base::Context::Background(), kSchema));
  return AddMissingColumns(db);
}

}  // namespace zuvi::relay
