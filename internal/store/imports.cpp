// History import records and tag names, received-file cache rows, relay routes and tokens, and
// the official relay mailboxes.

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

namespace {

base::Result<std::vector<std::string>> ReadStrings(Rows& rows) {
  std::vector<std::string> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return out;
    out.push_back(rows.Text(0));
  }
}

base::Result<std::vector<RelayToken>> ScanRelayTokens(Rows& rows) {
  std::vector<RelayToken> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return out;
    out.push_back(RelayToken{rows.Text(0), rows.Text(1), rows.Text(2), rows.Text(3),
                             static_cast<uint64_t>(rows.Int64(4)), rows.Int64(5)});
  }
}

const Sql kTokenColumns =
    "SELECT device_id, relay_origin, delivery_token, token_hash, epoch, created_ms FROM "
    "device_relay_tokens";

}  // namespace

base::Result<std::optional<std::string>> Store::LookupHistoryImport(std::string_view source,
                                                                    std::string_view record_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(source), V(record_id)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows,
                        lease->Query(NoCancel(),
                                     "SELECT history_id FROM history_imports WHERE source = ? AND "
                                     "record_id = ?",
                                     args));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return std::optional<std::string>();
  return std::optional<std::string>(rows.Text(0));
}

base::Result<ImportLimits> Store::HistoryImportLimits() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(NoCancel(),
                                                "SELECT max_items, max_bytes, max_stored_bytes "
                                                "FROM history_import_limits WHERE id = 1"));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return ImportLimits{};
  return ImportLimits{rows.Int64(0), rows.Int64(1), rows.Int64(2)};
}

base::Status Store::ImportHistoryTags(const std::vector<std::string>& names) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  return InTx(conn, NoCancel(), [&]() -> base::Status {
    for (const std::string& name : names) {
      const Value args[] = {V(name)};
      ZUVI_RETURN_IF_ERROR(
          conn.Exec(NoCancel(), "INSERT OR IGNORE INTO history_labels (name) VALUES (?)", args));
    }
    return {};
  });
}

base::Result<std::vector<std::string>> Store::ListHistoryTags(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire(ctx));
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(ctx,
                                                "SELECT name FROM history_labels UNION SELECT tag "
                                                "FROM clip_tags ORDER BY 1"));
  return ReadStrings(rows);
}

// ---- file cache ----

base::Result<std::vector<CachedFile>> Store::CachedFiles() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(NoCancel(),
                                                "SELECT id, name, size, completed_ms, available "
                                                "FROM file_cache ORDER BY completed_ms, id"));
  std::vector<CachedFile> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return out;
    out.push_back(
        CachedFile{rows.Text(0), rows.Text(1), rows.Int64(2), rows.Int64(3), rows.Int64(4) != 0});
  }
}

base::Status Store::PutCachedFile(const CachedFile& f) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(f.ID), V(f.Name), V(f.Size), V(f.CompletedMs), V(f.Available)};
  ZUVI_RETURN_IF_ERROR(lease->Exec(NoCancel(),
                                   "INSERT INTO file_cache (id, name, size, completed_ms, "
                                   "available) VALUES (?, ?, ?, ?, ?)",
                                   args));
  return {};
}

base::Status Store::PublishCachedFile(std::string_view id, int64_t completed_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(completed_ms), V(id)};
  ZUVI_RETURN_IF_ERROR(lease->Exec(
      NoCancel(), "UPDATE file_cache SET available = 1, completed_ms = ? WHERE id = ?", args));
  return {};
}

base::Result<bool> Store::RetireUnreferencedCachedFile(std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(id), V(id)};
  // The reference test and the change are one statement, so a new reference always wins.
  ZUVI_ASSIGN_OR_RETURN(
      db::ExecResult res,
      lease->Exec(NoCancel(),
                  "UPDATE file_cache SET available = 0 WHERE id = ? AND NOT EXISTS (SELECT 1 FROM "
                  "clip_item_parts WHERE ref = 'cache:' || ?)",
                  args));
  return res.changes > 0;
}

base::Status Store::ForgetCachedFile(std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(id)};
  ZUVI_RETURN_IF_ERROR(lease->Exec(NoCancel(), "DELETE FROM file_cache WHERE id = ?", args));
  return {};
}

base::Result<bool> Store::CachedFileReferenced(std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(id)};
  ZUVI_ASSIGN_OR_RETURN(
      int64_t n, lease->QueryInt64(NoCancel(),
                                   "SELECT EXISTS (SELECT 1 FROM clip_item_parts WHERE ref = "
                                   "'cache:' || ?)",
                                   args));
  return n != 0;
}

base::Result<bool> Store::CachedFileProtected(std::string_view id,
                                              const std::vector<std::string>& protected_tags) {
  if (protected_tags.empty()) return false;
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Values args = {V(id)};
  for (const std::string& t : protected_tags) args.push_back(V(t));
  ZUVI_ASSIGN_OR_RETURN(
      int64_t n,
      lease->QueryInt64(NoCancel(),
                        Sql("SELECT EXISTS (SELECT 1 FROM clip_item_parts p JOIN clip_tags t ON "
                            "t.item_seq = p.item_seq WHERE p.ref = 'cache:' || ? AND t.tag IN (") +
                            Sql::Placeholders(protected_tags.size()) + Sql("))"),
                        args));
  return n != 0;
}

// ---- relay routes and tokens ----

base::Status Store::UpsertRelayRoute(const RelayRoute& route) {
  if (route.OriginalImagesV2 && !route.OriginalImages) return base::Err(kErrOriginalImagesV2);
  const int64_t updated = route.UpdatedMs > 0 ? route.UpdatedMs : NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Status {
    const Value args[] = {
        V(route.DeviceID), V(route.RelayOrigin), V(route.MailboxID), V(route.DeliveryToken),
        V(route.MaxBytes), V(route.Epoch),       V(updated),         V(route.MultiOrigin)};
    ZUVI_ASSIGN_OR_RETURN(
        db::ExecResult res,
        conn.Exec(ctx,
                  "INSERT INTO device_relay_routes (device_id, relay_origin, mailbox_id, "
                  "delivery_token, max_bytes, epoch, updated_ms, multi_origin) VALUES (?, ?, ?, ?, "
                  "?, ?, ?, ?) ON CONFLICT (device_id) DO UPDATE SET relay_origin = "
                  "excluded.relay_origin, mailbox_id = excluded.mailbox_id, delivery_token = "
                  "excluded.delivery_token, max_bytes = excluded.max_bytes, epoch = "
                  "excluded.epoch, updated_ms = excluded.updated_ms, multi_origin = "
                  "excluded.multi_origin WHERE excluded.updated_ms >= "
                  "device_relay_routes.updated_ms",
                  args));
    if (res.changes == 0) return {};  // the stored route is newer: keep it and its flags
    const Value dev[] = {V(route.DeviceID)};
    if (route.OriginalImages) {
      ZUVI_RETURN_IF_ERROR(conn.Exec(
          ctx, "INSERT OR IGNORE INTO device_relay_original_images (device_id) VALUES (?)", dev));
    } else {
      ZUVI_RETURN_IF_ERROR(
          conn.Exec(ctx, "DELETE FROM device_relay_original_images WHERE device_id = ?", dev));
    }
    if (route.OriginalImagesV2) {
      ZUVI_RETURN_IF_ERROR(conn.Exec(
          ctx, "INSERT OR IGNORE INTO device_relay_original_images_v2 (device_id) VALUES (?)",
          dev));
    } else {
      ZUVI_RETURN_IF_ERROR(
          conn.Exec(ctx, "DELETE FROM device_relay_original_images_v2 WHERE device_id = ?", dev));
    }
    return {};
  });
}

base::Result<RelayRoute> Store::GetRelayRoute(std::string_view device_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(device_id)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      lease->Query(NoCancel(),
                   "SELECT r.device_id, r.relay_origin, r.mailbox_id, r.delivery_token, "
                   "r.max_bytes, r.epoch, r.updated_ms, EXISTS (SELECT 1 FROM "
                   "device_relay_original_images a WHERE a.device_id = r.device_id), EXISTS "
                   "(SELECT 1 FROM device_relay_original_images_v2 b WHERE b.device_id = "
                   "r.device_id), r.multi_origin FROM device_relay_routes r WHERE r.device_id = ?",
                   args));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return base::Err(kErrNoRelayRoute);
  return RelayRoute{rows.Text(0),      rows.Text(1),       rows.Text(2),
                    rows.Text(3),      rows.Int64(4),      static_cast<uint64_t>(rows.Int64(5)),
                    rows.Int64(6),     rows.Int64(7) != 0, rows.Int64(8) != 0,
                    rows.Int64(9) != 0};
}

base::Status Store::DeleteRelayRoute(std::string_view device_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(device_id)};
  ZUVI_RETURN_IF_ERROR(
      lease->Exec(NoCancel(), "DELETE FROM device_relay_routes WHERE device_id = ?", args));
  return {};
}

base::Status Store::UpsertRelayToken(const RelayToken& t) {
  const int64_t created = t.CreatedMs > 0 ? t.CreatedMs : NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(t.DeviceID),  V(t.RelayOrigin), V(t.DeliveryToken),
                        V(t.TokenHash), V(t.Epoch),       V(created)};
  // The first token stored wins, so racing makers converge on it.
  ZUVI_RETURN_IF_ERROR(lease->Exec(NoCancel(),
                                   "INSERT INTO device_relay_tokens (device_id, relay_origin, "
                                   "delivery_token, token_hash, epoch, created_ms) VALUES (?, ?, "
                                   "?, ?, ?, ?) ON CONFLICT (device_id, relay_origin) DO NOTHING",
                                   args));
  return {};
}

base::Result<RelayToken> Store::GetRelayToken(std::string_view device_id, std::string_view origin) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(device_id), V(origin)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      lease->Query(NoCancel(), kTokenColumns + Sql(" WHERE device_id = ? AND relay_origin = ?"),
                   args));
  ZUVI_ASSIGN_OR_RETURN(auto tokens, ScanRelayTokens(rows));
  if (tokens.empty()) return base::Err(kErrNoRelayToken);
  return std::move(tokens[0]);
}

base::Result<std::vector<RelayToken>> Store::DeleteRelayTokens(std::string_view device_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(device_id)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      lease->Query(NoCancel(),
                   "DELETE FROM device_relay_tokens WHERE device_id = ? RETURNING device_id, "
                   "relay_origin, delivery_token, token_hash, epoch, created_ms",
                   args));
  return ScanRelayTokens(rows);
}

base::Result<std::vector<RelayToken>> Store::RelayTokens() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(NoCancel(), kTokenColumns));
  return ScanRelayTokens(rows);
}

base::Status Store::RememberOfficialRelayMailbox(std::string_view origin) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(origin)};
  ZUVI_RETURN_IF_ERROR(lease->Exec(NoCancel(),
                                   "INSERT INTO relay_official_mailboxes (origin, stop_after_ms) "
                                   "VALUES (?, 0) ON CONFLICT (origin) DO UPDATE SET "
                                   "stop_after_ms = 0 WHERE stop_after_ms <> 0",
                                   args));
  return {};
}

base::Result<int64_t> Store::RelayMailboxDrain(std::string_view origin, int64_t stop_after_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  return InTx(conn, NoCancel(), [&]() -> base::Result<int64_t> {
    const Value set[] = {V(stop_after_ms), V(origin)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(NoCancel(),
                                   "UPDATE relay_official_mailboxes SET stop_after_ms = ? WHERE "
                                   "origin = ? AND stop_after_ms = 0",
                                   set));
    const Value get[] = {V(origin)};
    return conn.QueryInt64(
        NoCancel(), "SELECT stop_after_ms FROM relay_official_mailboxes WHERE origin = ?", get);
  });
}

base::Result<std::map<std::string, int64_t>> Store::OfficialRelayMailboxes() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      lease->Query(NoCancel(), "SELECT origin, stop_after_ms FROM relay_official_mailboxes"));
  std::map<std::string, int64_t> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return out;
    out[rows.Text(0)] = rows.Int64(1);
  }
}

}  // namespace zuvi::store
