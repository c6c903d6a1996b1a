// Devices and their bindings to sync backend instances, under optimistic revisions.

#include <array>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

bool BindingPolicy::Valid() const {
  auto ok = [](std::string_view v) {
    return v == kPolicyDisabled || v == kPolicySendOnly || v == kPolicyReceiveOnly ||
           v == kPolicyBidirectional;
  };
  return ok(Text) && ok(Images) && ok(Files);
}

BindingPolicy BindingPolicy::Normalized() const {
  BindingPolicy p = *this;
  for (std::string* v : {&p.Text, &p.Images, &p.Files}) {
    if (v->empty()) *v = kPolicyBidirectional;
  }
  return p;
}

namespace {

const Sql kDeviceColumns =
    "SELECT id, public_key, name, reported_name, device_kind, device_os, trust, revision, "
    "created_ms, updated_ms FROM devices";
const Sql kBindingColumns =
    "SELECT id, device_id, instance_id, remote_context, state, sync_enabled, policy_text, "
    "policy_images, policy_files, auth_revision, revision, created_ms, updated_ms, "
    "last_active_ms, last_error, endpoint, ticket FROM device_bindings";

void ScanDevice(const Rows& r, Device& d) {
  d.ID = r.Text(0);
  d.PublicKey = r.Blob(1);
  d.Name = r.Text(2);
  d.ReportedName = r.Text(3);
  d.DeviceKind = r.Text(4);
  d.DeviceOS = r.Text(5);
  d.Trust = r.Text(6);
  d.Revision = r.Int64(7);
  d.CreatedMs = r.Int64(8);
  d.UpdatedMs = r.Int64(9);
}

void ScanBinding(const Rows& r, Binding& b) {
  b.ID = r.Text(0);
  b.DeviceID = r.Text(1);
  b.InstanceID = r.Text(2);
  b.RemoteContext = r.Blob(3);
  b.State = r.Text(4);
  b.SyncEnabled = r.Int64(5) != 0;
  b.Policy = BindingPolicy{r.Text(6), r.Text(7), r.Text(8)}.Normalized();
  b.AuthRevision = r.Int64(9);
  b.Revision = r.Int64(10);
  b.CreatedMs = r.Int64(11);
  b.UpdatedMs = r.Int64(12);
  b.LastActiveMs = r.Int64(13);
  b.LastError = r.Text(14);
  b.Endpoint = r.Blob(15);
  b.Ticket = r.Int64(16) != 0;
}

template <typename T, typename Scan>
base::Result<std::vector<T>> ReadAll(Rows& rows, Scan scan) {
  std::vector<T> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return out;
    scan(rows, out.emplace_back());
  }
}

base::Result<Device> ReadDevice(Conn& conn, std::string_view id) {
  const Value args[] = {V(id)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows,
                        conn.Query(NoCancel(), kDeviceColumns + Sql(" WHERE id = ?"), args));
  ZUVI_ASSIGN_OR_RETURN(auto all, ReadAll<Device>(rows, ScanDevice));
  if (all.empty()) return base::Err(kErrNoDevice);
  return std::move(all[0]);
}

base::Result<Binding> ReadBinding(Conn& conn, const Sql& where, std::span<const Value> args) {
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(NoCancel(), kBindingColumns + where, args));
  ZUVI_ASSIGN_OR_RETURN(auto all, ReadAll<Binding>(rows, ScanBinding));
  if (all.empty()) return base::Err(kErrNoBinding);
  return std::move(all[0]);
}

base::Result<Binding> ReadBindingByID(Conn& conn, std::string_view id) {
  const Value args[] = {V(id)};
  return ReadBinding(conn, " WHERE id = ?", args);
}

// One guarded statement: `update` (naming the table), the assignments, revision + 1 and
// updated_ms, only at the expected revision. `set` ends with a comma; its values come first in
// args, then now, id, expected. True when the row was at the expected revision.
base::Result<bool> BumpRevision(Conn& conn, const Sql& update, std::string_view id,
                                int64_t expected, const Sql& set, Values args, int64_t now) {
  args.push_back(V(now));
  args.push_back(V(id));
  args.push_back(V(expected));
  ZUVI_ASSIGN_OR_RETURN(
      db::ExecResult res,
      conn.Exec(NoCancel(),
                update + set +
                    Sql(" revision = revision + 1, updated_ms = ? WHERE id = ? AND revision = ?"),
                args));
  return res.changes > 0;
}

base::Result<Device> BumpDevice(Conn& conn, std::string_view id, int64_t expected, const Sql& set,
                                Values args, int64_t now) {
  ZUVI_ASSIGN_OR_RETURN(bool bumped, BumpRevision(conn, Sql("UPDATE devices SET "), id, expected,
                                                  set, std::move(args), now));
  ZUVI_ASSIGN_OR_RETURN(Device device, ReadDevice(conn, id));
  if (!bumped) return base::Err(kErrDeviceRevision);
  return device;
}

base::Result<Binding> BumpBinding(Conn& conn, std::string_view id, int64_t expected, const Sql& set,
                                  Values args, int64_t now) {
  ZUVI_ASSIGN_OR_RETURN(bool bumped, BumpRevision(conn, Sql("UPDATE device_bindings SET "), id,
                                                  expected, set, std::move(args), now));
  ZUVI_ASSIGN_OR_RETURN(Binding binding, ReadBindingByID(conn, id));
  if (!bumped) return base::Err(kErrBindingRevision);
  return binding;
}

}  // namespace

// ---- devices ----

base::Result<Device> Store::AddDevice(std::string_view id, std::span<const uint8_t> public_key,
                                      std::string_view reported_name) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Result<Device> {
    auto existing = ReadDevice(conn, id);
    const db::BlobView key(public_key);
    if (!existing) {
      if (!existing.error().Is(kErrNoDevice)) return base::Err(std::move(existing).error());
      const Value args[] = {V(key)};
      ZUVI_ASSIGN_OR_RETURN(
          int64_t taken,
          conn.QueryInt64(ctx, "SELECT EXISTS (SELECT 1 FROM devices WHERE public_key = ?)", args));
      if (taken) return base::Err(kErrDeviceKeyConflict);
      const Value ins[] = {V(id), V(key), V(reported_name), V(now), V(now)};
      ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                     "INSERT INTO devices (id, public_key, name, reported_name, "
                                     "device_kind, device_os, trust, revision, created_ms, "
                                     "updated_ms) VALUES (?, ?, '', ?, '', '', 'pending', 1, ?, ?)",
                                     ins));
      return ReadDevice(conn, id);
    }
    if (!std::equal(existing->PublicKey.begin(), existing->PublicKey.end(), key.begin(),
                    key.end())) {
      return base::Err(kErrDeviceKeyConflict);
    }
    if (existing->Trust != "revoked" && existing->ReportedName == reported_name) return *existing;
    const bool revoked = existing->Trust == "revoked";
    const Value args[] = {V(revoked ? std::string_view("pending") : existing->Trust),
                          V(reported_name),
                          V(revoked ? std::string_view() : existing->DeviceKind),
                          V(revoked ? std::string_view() : existing->DeviceOS),
                          V(now),
                          V(id)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                   "UPDATE devices SET trust = ?, reported_name = ?, device_kind "
                                   "= ?, device_os = ?, revision = revision + 1, updated_ms = ? "
                                   "WHERE id = ?",
                                   args));
    return ReadDevice(conn, id);
  });
}

base::Result<Device> Store::GetDevice(std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return ReadDevice(lease.conn(), id);
}

base::Result<std::vector<Device>> Store::Devices() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows, lease->Query(NoCancel(), kDeviceColumns + Sql(" WHERE trust <> 'revoked' ORDER "
                                                               "BY created_ms, id")));
  return ReadAll<Device>(rows, ScanDevice);
}

base::Result<std::vector<Device>> Store::RevokedDevices() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows, lease->Query(NoCancel(), kDeviceColumns + Sql(" WHERE trust = 'revoked' ORDER BY "
                                                               "created_ms, id")));
  return ReadAll<Device>(rows, ScanDevice);
}

base::Result<Device> Store::SetDeviceName(std::string_view id, int64_t expected,
                                          std::string_view name) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return BumpDevice(lease.conn(), id, expected, "name = ?,", {V(name)}, now);
}

base::Result<Device> Store::TrustDevice(std::string_view id, int64_t expected) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(Device d, ReadDevice(lease.conn(), id));
  if (d.Trust == "revoked") return base::Err(kErrNoDevice);
  return BumpDevice(lease.conn(), id, expected, "trust = 'trusted',", {}, now);
}

base::Status Store::ApproveDevice(std::string_view id, int64_t expected,
                                  const std::map<std::string, int64_t>& bindings) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(Device d, ReadDevice(conn, id));
    if (d.Trust == "revoked") return base::Err(kErrNoDevice);
    if (d.Revision != expected) return base::Err(kErrDeviceRevision);
    size_t pending = 0;
    {
      const Value args[] = {V(id)};
      ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                                  "SELECT id, revision FROM device_bindings WHERE "
                                                  "device_id = ? AND state = 'pending'",
                                                  args));
      for (;;) {
        ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
        if (!more) break;
        ++pending;
        auto it = bindings.find(rows.Text(0));
        if (it == bindings.end() || it->second != rows.Int64(1)) {
          return base::Err(kErrBindingRevision);
        }
      }
    }
    if (pending == 0 || bindings.size() != pending) return base::Err(kErrBindingRevision);
    const Value dev[] = {V(now), V(id)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                   "UPDATE devices SET trust = 'trusted', revision = revision + "
                                   "1, updated_ms = ? WHERE id = ?",
                                   dev));
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                   "UPDATE device_bindings SET state = 'authorized', "
                                   "auth_revision = auth_revision + 1, revision = revision + 1, "
                                   "updated_ms = ? WHERE device_id = ? AND state = 'pending'",
                                   dev));
    return {};
  });
}

base::Status Store::RevokeDevice(std::string_view id, int64_t expected) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Status {
    const Value args[] = {V(now), V(id), V(expected)};
    ZUVI_ASSIGN_OR_RETURN(db::ExecResult res,
                          conn.Exec(ctx,
                                    "UPDATE devices SET trust = 'revoked', device_kind = '', "
                                    "device_os = '', revision = revision + 1, updated_ms = ? "
                                    "WHERE id = ? AND revision = ?",
                                    args));
    if (res.changes == 0) {
      if (ReadDevice(conn, id)) return base::Err(kErrDeviceRevision);
      return base::Err(kErrNoDevice);
    }
    const Value dev[] = {V(id)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM device_bindings WHERE device_id = ?", dev));
    return {};
  });
}

base::Result<bool> Store::SetDeviceInfo(std::string_view device_id, std::string_view binding_id,
                                        uint64_t trust_revision, std::string_view kind,
                                        std::string_view os) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(kind), V(os), V(now),        V(device_id),
                        V(kind), V(os), V(binding_id), V(trust_revision)};
  ZUVI_ASSIGN_OR_RETURN(
      db::ExecResult res,
      lease->Exec(NoCancel(),
                  "UPDATE devices SET device_kind = ?, device_os = ?, updated_ms = ? WHERE id = ? "
                  "AND trust = 'trusted' AND (device_kind <> ? OR device_os <> ?) AND EXISTS "
                  "(SELECT 1 FROM device_bindings b WHERE b.id = ? AND b.device_id = devices.id "
                  "AND b.state = 'authorized' AND devices.revision + b.auth_revision = ?)",
                  args));
  return res.changes > 0;
}

// ---- bindings ----

base::Result<Binding> Store::AddBinding(std::string_view id, std::string_view device_id,
                                        std::string_view instance_id,
                                        std::span<const uint8_t> remote_context) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  const db::BlobView context(remote_context);
  return InTx(conn, ctx, [&]() -> base::Result<Binding> {
    ZUVI_ASSIGN_OR_RETURN(Device d, ReadDevice(conn, device_id));
    if (d.Trust == "revoked") return base::Err(kErrNoDevice);
    const Value key[] = {V(device_id), V(instance_id)};
    auto existing = ReadBinding(conn, " WHERE device_id = ? AND instance_id = ?", key);
    if (!existing) {
      if (!existing.error().Is(kErrNoBinding)) return base::Err(std::move(existing).error());
      const Value args[] = {V(id), V(device_id), V(instance_id), V(context), V(now), V(now)};
      ZUVI_RETURN_IF_ERROR(conn.Exec(
          ctx,
          "INSERT INTO device_bindings (id, device_id, instance_id, remote_context, state, "
          "sync_enabled, policy_text, policy_images, policy_files, auth_revision, revision, "
          "created_ms, updated_ms, last_active_ms, last_error) VALUES (?, ?, ?, ?, 'pending', 1, "
          "'bidirectional', 'bidirectional', 'bidirectional', 1, 1, ?, ?, 0, '')",
          args));
      return ReadBindingByID(conn, id);
    }
    if (std::equal(existing->RemoteContext.begin(), existing->RemoteContext.end(), context.begin(),
                   context.end())) {
      return *existing;
    }
    const Value args[] = {V(context), V(now), V(existing->ID)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx,
        "UPDATE device_bindings SET remote_context = ?, state = 'pending', sync_enabled = 1, "
        "policy_text = 'bidirectional', policy_images = 'bidirectional', policy_files = "
        "'bidirectional', auth_revision = auth_revision + 1, revision = revision + 1, updated_ms "
        "= ?, last_error = '', ticket = 0 WHERE id = ?",
        args));
    return ReadBindingByID(conn, existing->ID);
  });
}

base::Result<Binding> Store::GetBinding(std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return ReadBindingByID(lease.conn(), id);
}

base::Result<std::vector<Binding>> Store::Bindings(std::string_view device_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(device_id)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      lease->Query(NoCancel(),
                   kBindingColumns + Sql(" WHERE device_id = ? ORDER BY created_ms, id"), args));
  return ReadAll<Binding>(rows, ScanBinding);
}

base::Result<Binding> Store::InstanceBinding(std::string_view device_id,
                                             std::string_view instance_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(device_id), V(instance_id)};
  return ReadBinding(lease.conn(), " WHERE device_id = ? AND instance_id = ?", args);
}

base::Result<std::vector<Binding>> Store::InstanceBindings(std::string_view instance_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(instance_id)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      lease->Query(NoCancel(),
                   kBindingColumns + Sql(" WHERE instance_id = ? ORDER BY created_ms, id"), args));
  return ReadAll<Binding>(rows, ScanBinding);
}

base::Result<Binding> Store::AuthorizeBinding(std::string_view id, int64_t expected) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  ZUVI_ASSIGN_OR_RETURN(Binding b, ReadBindingByID(conn, id));
  auto d = ReadDevice(conn, b.DeviceID);
  if (!d || d->Trust != "trusted") {
    return base::Err(
        base::WrapAs(kErrNoDevice, base::Error(kErrNoDevice), "store: device is not trusted"));
  }
  return BumpBinding(conn, id, expected, "state = 'authorized', auth_revision = auth_revision + 1,",
                     {}, now);
}

base::Result<Binding> Store::SetBindingSync(std::string_view id, int64_t expected, bool enabled) {
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return BumpBinding(lease.conn(), id, expected,
                     "sync_enabled = ?, auth_revision = auth_revision + 1,", {V(enabled)}, now);
}

base::Result<Binding> Store::SetBindingPolicy(std::string_view id, int64_t expected,
                                              const BindingPolicy& policy) {
  if (!policy.Valid()) return base::Err(kErrInvalidPolicy);
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return BumpBinding(lease.conn(), id, expected,
                     "policy_text = ?, policy_images = ?, policy_files = ?,",
                     {V(policy.Text), V(policy.Images), V(policy.Files)}, now);
}

base::Result<Binding> Store::UpdateBinding(std::string_view id, int64_t expected,
                                           std::optional<bool> enabled,
                                           const std::optional<BindingPolicy>& policy) {
  if (policy && !policy->Valid()) return base::Err(kErrInvalidPolicy);
  if (!enabled && !policy) return base::Err(kErrEmptyBindingUpdate);
  if (!policy) return SetBindingSync(id, expected, *enabled);
  if (!enabled) return SetBindingPolicy(id, expected, *policy);
  const int64_t now = NowMs();
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return BumpBinding(lease.conn(), id, expected,
                     "sync_enabled = ?, policy_text = ?, policy_images = ?, policy_files = ?, "
                     "auth_revision = auth_revision + 1,",
                     {V(*enabled), V(policy->Text), V(policy->Images), V(policy->Files)}, now);
}

base::Status Store::ReportBinding(std::string_view id, int64_t last_active_ms,
                                  std::string_view last_error) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(last_active_ms), V(last_error), V(id)};
  ZUVI_ASSIGN_OR_RETURN(db::ExecResult res,
                        lease->Exec(NoCancel(),
                                    "UPDATE device_bindings SET last_active_ms = ?, last_error = "
                                    "? WHERE id = ?",
                                    args));
  if (res.changes == 0) return base::Err(kErrNoBinding);
  return {};
}

base::Status Store::RemoveBinding(std::string_view id, int64_t expected) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(id), V(expected)};
  ZUVI_ASSIGN_OR_RETURN(
      db::ExecResult res,
      lease->Exec(NoCancel(), "DELETE FROM device_bindings WHERE id = ? AND revision = ?", args));
  if (res.changes > 0) return {};
  ZUVI_RETURN_IF_ERROR(ReadBindingByID(lease.conn(), id));
  return base::Err(kErrBindingRevision);
}

base::Status Store::SetBindingEndpoint(std::string_view id, std::span<const uint8_t> endpoint,
                                       bool ticket) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(db::BlobView(endpoint)), V(ticket), V(id)};
  // A proven ticket is never lost.
  ZUVI_ASSIGN_OR_RETURN(db::ExecResult res,
                        lease->Exec(NoCancel(),
                                    "UPDATE device_bindings SET endpoint = ?, ticket = max(ticket, "
                                    "?) WHERE id = ?",
                                    args));
  if (res.changes == 0) return base::Err(kErrNoBinding);
  return {};
}

}  // namespace zuvi::store
