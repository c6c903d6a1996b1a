// Channels: external destinations of sync backend instances, and the marker that keeps a removed
// channel from registering itself again.

#include <sodium.h>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

std::string ChannelAutoregistrationBlock(std::string_view instance_id,
                                         std::span<const uint8_t> remote_context) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, remote_context.data(), remote_context.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key = "channel.autoregistration.blocked.";
  key += instance_id;
  key += '.';
  for (unsigned char c : digest) {
    key += kHex[c >> 4];
    key += kHex[c & 0xf];
  }
  return key;
}

namespace {

const Sql kChannelColumns =
    "SELECT id, instance_id, remote_context, name, reported_name, enabled, auto_apply, revision, "
    "created_ms, updated_ms, last_active_ms, last_error FROM channels";

base::Result<Channel> ReadChannel(Conn& conn, const Sql& where, std::span<const Value> args) {
  ZUVI_ASSIGN_OR_RETURN(Rows r, conn.Query(NoCancel(), kChannelColumns + where, args));
  ZUVI_ASSIGN_OR_RETURN(bool has, r.Next());
  if (!has) return base::Err(kErrNoChannel);
  return Channel{r.Text(0),       r.Text(1),  r.Blob(2),  r.Text(3),  r.Text(4),   r.Int64(5) != 0,
                 r.Int64(6) != 0, r.Int64(7), r.Int64(8), r.Int64(9), r.Int64(10), r.Text(11)};
}

base::Result<Channel> ReadChannelByID(Conn& conn, std::string_view id) {
  const Value args[] = {V(id)};
  return ReadChannel(conn, " WHERE id = ?", args);
}

base::Result<Channel> ReadChannelByContext(Conn& conn, std::string_view instance_id,
                                           db::BlobView context) {
  const Value args[] = {V(instance_id), V(context)};
  return ReadChannel(conn, " WHERE instance_id = ? AND remote_context = ?", args);
}

base::Result<Channel> BumpChannel(Conn& conn, std::string_view id, int64_t expected, const Sql& set,
                                  const Value& value, int64_t now) {
  const Value args[] = {value, V(now), V(id), V(expected)};
  ZUVI_ASSIGN_OR_RETURN(db::ExecResult res,
                        conn.Exec(NoCancel(),
                                  Sql("UPDATE channels SET ") + set +
                                      Sql(" = ?, revision = revision + 1, updated_ms = ? WHERE id "
                                          "= ? AND revision = ?"),
                                  args));
  if (res.changes > 0) return ReadChannelByID(conn, id);
  ZUVI_RETURN_IF_ERROR(ReadChannelByID(conn, id));
  return base::Err(kErrChannelRevision);
}

}  // namespace

base::Result<Channel> Store::AddChannel(std::string_view id, std::string_view instance_id,
                                        std::span<const uint8_t> remote_context,
                                        std::string_view reported_name) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const db::BlobView context(remote_context);
  const Value args[] = {V(id), V(instance_id), V(context), V(reported_name), V(now), V(now)};
  ZUVI_RETURN_IF_ERROR(lease->Exec(NoCancel(),
                                   "INSERT OR IGNORE INTO channels (id, instance_id, "
                                   "remote_context, name, reported_name, revision, created_ms, "
                                   "updated_ms, last_active_ms, last_error) VALUES (?, ?, ?, '', "
                                   "?, 1, ?, ?, 0, '')",
                                   args));
  return ReadChannelByContext(lease.conn(), instance_id, context);
}

base::Result<Channel> Store::EnsureChannel(std::string_view id, std::string_view instance_id,
                                           std::span<const uint8_t> remote_context,
                                           std::string_view reported_name) {
  const int64_t now = NowMs();
  const std::string marker = ChannelAutoregistrationBlock(instance_id, remote_context);
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const db::BlobView context(remote_context);
  const Value args[] = {V(id),  V(instance_id), V(context), V(reported_name),
                        V(now), V(now),         V(marker)};
  // The marker test and the insert are one statement, so no removal can fall in between.
  ZUVI_RETURN_IF_ERROR(lease->Exec(NoCancel(),
                                   "INSERT OR IGNORE INTO channels (id, instance_id, "
                                   "remote_context, name, reported_name, revision, created_ms, "
                                   "updated_ms, last_active_ms, last_error) SELECT ?, ?, ?, '', "
                                   "?, 1, ?, ?, 0, '' WHERE NOT EXISTS (SELECT 1 FROM meta WHERE "
                                   "k = ?)",
                                   args));
  auto ch = ReadChannelByContext(lease.conn(), instance_id, context);
  if (!ch && ch.error().Is(kErrNoChannel)) return Channel{};
  return ch;
}

base::Result<Channel> Store::ChannelByContext(std::string_view instance_id,
                                              std::span<const uint8_t> remote_context) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return ReadChannelByContext(lease.conn(), instance_id, db::BlobView(remote_context));
}

base::Result<Channel> Store::GetChannel(std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return ReadChannelByID(lease.conn(), id);
}

base::Result<std::vector<Channel>> Store::Channels() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(
      Rows r, lease->Query(NoCancel(), kChannelColumns + Sql(" ORDER BY created_ms, id")));
  std::vector<Channel> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
    if (!more) return out;
    out.push_back(Channel{r.Text(0), r.Text(1), r.Blob(2), r.Text(3), r.Text(4), r.Int64(5) != 0,
                          r.Int64(6) != 0, r.Int64(7), r.Int64(8), r.Int64(9), r.Int64(10),
                          r.Text(11)});
  }
}

base::Result<Channel> Store::SetChannelName(std::string_view id, int64_t expected,
                                            std::string_view name) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return BumpChannel(lease.conn(), id, expected, "name", V(name), now);
}

base::Result<Channel> Store::SetChannelEnabled(std::string_view id, int64_t expected,
                                               bool enabled) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return BumpChannel(lease.conn(), id, expected, "enabled", V(enabled), now);
}

base::Result<Channel> Store::SetChannelAutoApply(std::string_view id, int64_t expected,
                                                 bool auto_apply) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return BumpChannel(lease.conn(), id, expected, "auto_apply", V(auto_apply), now);
}

base::Status Store::ReportChannel(std::string_view id, int64_t last_active_ms,
                                  std::string_view last_error) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(last_active_ms), V(last_error), V(id)};
  ZUVI_ASSIGN_OR_RETURN(
      db::ExecResult res,
      lease->Exec(NoCancel(), "UPDATE channels SET last_active_ms = ?, last_error = ? WHERE id = ?",
                  args));
  if (res.changes == 0) return base::Err(kErrNoChannel);
  return {};
}

base::Status Store::RemoveChannel(std::string_view id, int64_t expected) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Status {
    std::string instance;
    Bytes context;
    bool deleted = false;
    {
      const Value args[] = {V(id), V(expected)};
      ZUVI_ASSIGN_OR_RETURN(Rows r, conn.Query(ctx,
                                               "DELETE FROM channels WHERE id = ? AND revision = "
                                               "? RETURNING instance_id, remote_context",
                                               args));
      ZUVI_ASSIGN_OR_RETURN(deleted, r.Next());
      if (deleted) {
        instance = r.Text(0);
        context = r.Blob(1);
        ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
        (void)more;
      }
    }
    if (!deleted) {
      ZUVI_RETURN_IF_ERROR(ReadChannelByID(conn, id));
      return base::Err(kErrChannelRevision);
    }
    const std::string marker = ChannelAutoregistrationBlock(instance, context);
    static const uint8_t kOne[] = {0x01};
    const Value args[] = {V(marker), V(db::BlobView(kOne))};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "INSERT OR IGNORE INTO meta (k, v) VALUES (?, ?)", args));
    return {};
  });
}

}  // namespace zuvi::store
