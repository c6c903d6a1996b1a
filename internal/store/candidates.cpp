// Candidate devices introduced by trusted devices, dismissals and pairing requests, and the
// records of sync backend instances.

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

namespace {

constexpr int64_t kMaxPerIntroducer = 128;
constexpr int64_t kMaxCandidates = 256;

// Reads a meta value as text; a missing key is empty.
base::Result<std::string> MetaText(Conn& conn, const base::Context& ctx, std::string_view key) {
  const Value args[] = {V(key)};
  ZUVI_ASSIGN_OR_RETURN(Rows r, conn.Query(ctx, "SELECT v FROM meta WHERE k = ?", args));
  ZUVI_ASSIGN_OR_RETURN(bool has, r.Next());
  if (!has) return std::string();
  auto bytes = r.Blob(0);
  if (bytes.empty()) return std::string(r.TextView(0));
  return std::string(bytes.begin(), bytes.end());
}

base::Status BindBackendInstance(Conn& conn, const base::Context& ctx, const BackendInstance& b) {
  const std::string prefix = "backend.instance." + b.ID + ".";
  const std::string impl_key = prefix + "implementation";
  const std::string config_key = prefix + "config";
  ZUVI_ASSIGN_OR_RETURN(std::string impl, MetaText(conn, ctx, impl_key));
  if (!impl.empty() && impl != b.Implementation) return base::Err(kErrDeviceRevision);
  ZUVI_ASSIGN_OR_RETURN(std::string config, MetaText(conn, ctx, config_key));
  if (!config.empty() && config != b.ConfigHash) {
    const Value args[] = {V(b.ID)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM device_bindings WHERE instance_id = ?", args));
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM channels WHERE instance_id = ?", args));
  }
  const std::span<const uint8_t> impl_bytes(
      reinterpret_cast<const uint8_t*>(b.Implementation.data()), b.Implementation.size());
  const std::span<const uint8_t> config_bytes(reinterpret_cast<const uint8_t*>(b.ConfigHash.data()),
                                              b.ConfigHash.size());
  const Value a[] = {V(impl_key), V(impl_bytes)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", a));
  const Value c[] = {V(config_key), V(config_bytes)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", c));
  return {};
}

}  // namespace

base::Status Store::ReplaceVouches(std::string_view introducer_id, std::string_view instance_id,
                                   const std::vector<Candidate>& candidates, int64_t now_ms,
                                   int64_t max_age_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Status {
    for (const Candidate& c : candidates) {
      const Value args[] = {V(c.DeviceID), V(instance_id), V(introducer_id), V(c.Name),
                            V(c.Address),  V(now_ms),      V(c.DeviceID)};
      ZUVI_RETURN_IF_ERROR(conn.Exec(
          ctx,
          "INSERT INTO candidates (device_id, instance_id, introducer_id, name, address, seen_ms) "
          "SELECT ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM devices WHERE id = ?) ON "
          "CONFLICT (device_id, instance_id, introducer_id) DO UPDATE SET name = excluded.name, "
          "address = excluded.address, seen_ms = excluded.seen_ms",
          args));
    }
    const Value edge[] = {V(now_ms - max_age_ms)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM candidates WHERE seen_ms < ?", edge));
    const Value per[] = {V(introducer_id), V(introducer_id), V(kMaxPerIntroducer)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx,
        "DELETE FROM candidates WHERE introducer_id = ? AND rowid NOT IN (SELECT rowid FROM "
        "candidates WHERE introducer_id = ? ORDER BY seen_ms DESC LIMIT ?)",
        per));
    const Value all[] = {V(kMaxCandidates)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                   "DELETE FROM candidates WHERE rowid NOT IN (SELECT rowid FROM "
                                   "candidates ORDER BY seen_ms DESC LIMIT ?)",
                                   all));
    return {};
  });
}

base::Status Store::DropIntroducer(std::string_view introducer_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(introducer_id)};
  ZUVI_RETURN_IF_ERROR(
      lease->Exec(NoCancel(), "DELETE FROM candidates WHERE introducer_id = ?", args));
  return {};
}

base::Result<std::vector<Candidate>> Store::Candidates(int64_t now_ms, int64_t max_age_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(now_ms - max_age_ms)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows r, lease->Query(NoCancel(),
                           "SELECT device_id, instance_id, introducer_id, name, address, seen_ms "
                           "FROM candidates c WHERE seen_ms >= ? AND NOT EXISTS (SELECT 1 FROM "
                           "devices d WHERE d.id = c.device_id) ORDER BY device_id, instance_id, "
                           "seen_ms DESC",
                           args));
  std::vector<Candidate> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
    if (!more) return out;
    out.push_back(Candidate{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Blob(4), r.Int64(5)});
  }
}

base::Status Store::SetCandidateIgnored(std::string_view device_id, bool ignored, int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  if (ignored) {
    const Value args[] = {V(device_id), V(now_ms)};
    ZUVI_RETURN_IF_ERROR(lease->Exec(NoCancel(),
                                     "INSERT INTO candidate_ignored (device_id, ms) VALUES (?, ?) "
                                     "ON CONFLICT (device_id) DO UPDATE SET ms = excluded.ms",
                                     args));
  } else {
    const Value args[] = {V(device_id)};
    ZUVI_RETURN_IF_ERROR(
        lease->Exec(NoCancel(), "DELETE FROM candidate_ignored WHERE device_id = ?", args));
  }
  return {};
}

base::Result<std::set<std::string>> Store::IgnoredCandidates() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(Rows r,
                        lease->Query(NoCancel(), "SELECT device_id FROM candidate_ignored"));
  std::set<std::string> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
    if (!more) return out;
    out.insert(r.Text(0));
  }
}

base::Status Store::RequestCandidate(std::string_view device_id, std::string_view instance_id,
                                     int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(device_id), V(instance_id), V(now_ms)};
  ZUVI_RETURN_IF_ERROR(lease->Exec(NoCancel(),
                                   "INSERT INTO candidate_requests (device_id, instance_id, "
                                   "requested_ms) VALUES (?, ?, ?) ON CONFLICT (device_id) DO "
                                   "UPDATE SET instance_id = excluded.instance_id, requested_ms = "
                                   "excluded.requested_ms",
                                   args));
  return {};
}

base::Result<std::vector<CandidateRequest>> Store::CandidateRequests(int64_t now_ms,
                                                                     int64_t max_age_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value edge[] = {V(now_ms - max_age_ms)};
  ZUVI_RETURN_IF_ERROR(
      lease->Exec(NoCancel(), "DELETE FROM candidate_requests WHERE requested_ms < ?", edge));
  ZUVI_ASSIGN_OR_RETURN(
      Rows r, lease->Query(NoCancel(),
                           "SELECT device_id, instance_id, requested_ms FROM candidate_requests"));
  std::vector<CandidateRequest> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
    if (!more) return out;
    out.push_back(CandidateRequest{r.Text(0), r.Text(1), r.Int64(2)});
  }
}

base::Status Store::ClearCandidateRequest(std::string_view device_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(device_id)};
  ZUVI_RETURN_IF_ERROR(
      lease->Exec(NoCancel(), "DELETE FROM candidate_requests WHERE device_id = ?", args));
  return {};
}

base::Status Store::BindBackendInstances(const std::vector<BackendInstance>& instances) {
  if (instances.empty()) return {};
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  // Nothing is written when every instance is recorded as it is, so that a damaged file, which
  // takes no write, still serves with the backends it records.
  bool recorded = true;
  for (const BackendInstance& b : instances) {
    const std::string prefix = "backend.instance." + b.ID + ".";
    ZUVI_ASSIGN_OR_RETURN(std::string impl, MetaText(conn, ctx, prefix + "implementation"));
    ZUVI_ASSIGN_OR_RETURN(std::string config, MetaText(conn, ctx, prefix + "config"));
    if (impl != b.Implementation || config != b.ConfigHash) {
      recorded = false;
      break;
    }
  }
  if (recorded) return {};
  return InTx(conn, ctx, [&]() -> base::Status {
    for (const BackendInstance& b : instances) {
      ZUVI_RETURN_IF_ERROR(BindBackendInstance(conn, ctx, b));
    }
    return {};
  });
}

}  // namespace zuvi::store
