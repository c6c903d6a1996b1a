// Clearing the trail under a new generation, storing a retention, and time-based pruning.
#include "internal/audit/segments.h"
#include "internal/audit/vocab.h"

namespace zuvi::audit {

base::Result<TraceDetail> SegmentedStore::Clear(const base::Context& ctx, int64_t g) {
  std::unique_lock lock(mu_);
  if (closed_) return base::Err(kErrStoreClosed);
  if (g != generation_) return base::Err(kErrGenerationChanged);
  const int64_t now = clock_.Now();
  TraceDetail receipt;
  {
    ZUVI_ASSIGN_OR_RETURN(sqldb::Conn conn, ReserveSegmentWrite(ctx, *catalog_));
    ZUVI_RETURN_IF_ERROR(conn.SetSynchronous(ctx, sqldb::Synchronous::kFull));
    ZUVI_RETURN_IF_ERROR(conn.WithTx(ctx, [&](sqldb::Tx& tx) -> base::Status {
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, "DELETE FROM audit_traces"));
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, "DELETE FROM audit_gaps"));
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, "DELETE FROM audit_perf_samples"));
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, "DELETE FROM audit_perf_sessions"));
      ZUVI_ASSIGN_OR_RETURN(sqldb::ExecResult up,
                            tx.Exec(ctx,
                                    "UPDATE audit_meta SET v = ? WHERE k = 'generation'"
                                    " AND CAST(v AS INTEGER) = ?",
                                    std::to_string(g + 1), g));
      if (up.changes != 1) return base::Err(kErrGenerationChanged);
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, "DELETE FROM audit_segments WHERE generation = ?", g));
      WriteOp trace;
      trace.kind = OpKind::kUpsertTrace;
      trace.generation = g + 1;
      trace.trace.TraceID = NewID("trc_");
      trace.trace.Kind = "system";
      trace.trace.Origin = "system";
      trace.trace.EntryType = "audit.cleared";
      trace.trace.SizeBytes = -1;
      trace.trace.Impact = "system";
      trace.trace.CreatedMs = now;
      trace.trace.UpdatedMs = now;
      ZUVI_RETURN_IF_ERROR(catalog_->ApplyOpTx(ctx, tx, trace));
      WriteOp step;
      step.kind = OpKind::kAppendStep;
      step.generation = g + 1;
      step.step.TraceID = trace.trace.TraceID;
      step.step.Step.Stage = "system";
      step.step.Step.Type = "audit.cleared";
      step.step.Step.Status = "ok";
      step.step.Step.AtMs = now;
      ZUVI_RETURN_IF_ERROR(catalog_->ApplyOpTx(ctx, tx, step));
      ZUVI_ASSIGN_OR_RETURN(std::optional<TraceDetail> back,
                            catalog_->GetTrace(ctx, tx, trace.trace.TraceID));
      if (!back || back->Steps.size() != 1) return base::Err(kErrReceiptMissing);
      receipt = std::move(*back);
      return {};
    }));
  }
  generation_ = g + 1;
  std::vector<std::string> ids;
  for (const AuditSegment& s : segments_) ids.push_back(s.id);
  (void)DetachSegments(ids);
  (void)CleanupOrphans();
  return receipt;
}

base::Status SegmentedStore::SetRetention(const base::Context& ctx, int64_t days,
                                          int64_t cutoff_ms) {
  std::unique_lock lock(mu_);
  if (closed_) return base::Err(kErrStoreClosed);
  auto [removed, err] = PruneBefore(ctx, cutoff_ms);
  (void)removed;
  ZUVI_RETURN_IF_ERROR(err);
  ZUVI_ASSIGN_OR_RETURN(sqldb::Conn conn, ReserveSegmentWrite(ctx, *catalog_));
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, R"sql(
INSERT INTO audit_meta(k, v) VALUES ('retention_days', ?)
ON CONFLICT(k) DO UPDATE SET v = excluded.v)sql",
                                 std::to_string(days)));
  return {};
}

std::pair<int64_t, base::Status> SegmentedStore::Prune(int64_t now_ms, int64_t retention_ms) {
  std::unique_lock lock(mu_);
  if (closed_) return {0, base::Err(kErrStoreClosed)};
  return PruneBefore(base::Context::Background(), now_ms - retention_ms);
}

std::pair<int64_t, base::Status> SegmentedStore::PruneBefore(const base::Context& ctx,
                                                             int64_t cutoff) {
  struct Plan {
    bool retire = false;
    bool partial = false;
  };
  std::vector<Plan> plans(segments_.size());
  std::vector<std::string> retire;
  int64_t count = 0;
  for (size_t i = 0; i < segments_.size(); ++i) {
    auto row = segments_[i].file->read_db().QueryRow(ctx, R"sql(
SELECT (SELECT MIN(created_ms) FROM audit_traces), (SELECT MAX(created_ms) FROM audit_traces),
  (SELECT MAX(ended_ms) FROM audit_gaps), (SELECT MIN(at_ms) FROM audit_perf_samples),
  (SELECT MAX(at_ms) FROM audit_perf_samples), (SELECT MIN(at_ms) FROM audit_perf_sessions),
  (SELECT MAX(at_ms) FROM audit_perf_sessions), (SELECT COUNT(*) FROM audit_traces))sql");
    if (!row) return {0, base::Err(row.error())};
    auto old = [&](int col) { return row->IsNull(col) || row->Int64(col) < cutoff; };
    const bool all_absent = row->IsNull(1) && row->IsNull(2) && row->IsNull(4) && row->IsNull(6);
    const bool newest = i + 1 == segments_.size();
    if (old(1) && old(2) && old(4) && old(6) && !(all_absent && newest)) {
      plans[i].retire = true;
      retire.push_back(segments_[i].id);
      count += row->Int64(7);
      continue;
    }
    plans[i].partial = (!row->IsNull(0) && row->Int64(0) < cutoff) || !row->IsNull(2) ||
                       (!row->IsNull(3) && row->Int64(3) < cutoff) ||
                       (!row->IsNull(5) && row->Int64(5) < cutoff);
  }
  std::vector<std::string> partial;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (plans[i].partial) partial.push_back(segments_[i].id);
  }
  if (auto s = RetireSegments(retire); !s) return {count, base::Err(s.error())};
  for (const std::string& id : partial) {
    for (AuditSegment& seg : segments_) {
      if (seg.id != id) continue;
      auto [n, err] = PrunePartial(ctx, *seg.file, cutoff);
      count += n;
      if (!err) return {count, std::move(err)};
    }
  }
  std::vector<base::Error> errs;
  auto [n, err] = PrunePartial(ctx, *catalog_, cutoff);
  count += n;
  if (!err) errs.push_back(err.error());
  if (retire.empty()) {
    if (auto s = CleanupOrphans(); !s) errs.push_back(s.error());
  }
  if (errs.empty()) return {count, {}};
  return {count, base::Err(base::Join(std::move(errs)))};
}

std::pair<int64_t, base::Status> SegmentedStore::PrunePartial(const base::Context& ctx, Store& file,
                                                              int64_t cutoff) {
  auto any = file.read_db().QueryInt64(ctx, R"sql(
SELECT EXISTS (SELECT 1 FROM audit_traces WHERE created_ms < ?1)
    OR EXISTS (SELECT 1 FROM audit_gaps WHERE ended_ms < ?1)
    OR EXISTS (SELECT 1 FROM audit_perf_samples WHERE at_ms < ?1)
    OR EXISTS (SELECT 1 FROM audit_perf_sessions WHERE at_ms < ?1))sql",
                                       cutoff);
  if (!any) return {0, base::Err(any.error())};
  if (*any == 0) return {0, {}};
  static const sqldb::Sql kDeletes[] = {
      "DELETE FROM audit_traces WHERE rowid IN (SELECT rowid FROM audit_traces"
      " WHERE created_ms < ? ORDER BY created_ms LIMIT 64)",
      "DELETE FROM audit_gaps WHERE id IN (SELECT id FROM audit_gaps"
      " WHERE ended_ms < ? ORDER BY ended_ms LIMIT 64)",
      "DELETE FROM audit_perf_samples WHERE id IN (SELECT id FROM audit_perf_samples"
      " WHERE at_ms < ? ORDER BY at_ms LIMIT 64)",
      "DELETE FROM audit_perf_sessions WHERE id IN (SELECT id FROM audit_perf_sessions"
      " WHERE at_ms < ? ORDER BY at_ms LIMIT 64)",
  };
  int64_t total = 0;
  for (const sqldb::Sql& del : kDeletes) {
    while (true) {
      int64_t changes = 0;
      {
        // Deleting frees room, so a file that could no longer be prepared for growth within the
        // disk cap is still pruned; otherwise a trail at its cap could never shrink by time.
        auto conn = file.write_db().Acquire(ctx);
        if (!conn) return {total, base::Err(conn.error())};
        if (auto prep = PrepareSegmentWrite(ctx, file, *conn);
            !prep && !prep.error().Is(kErrDiskCap)) {
          return {total, base::Err(prep.error())};
        }
        auto r = conn->Exec(ctx, del, cutoff);
        if (!r) return {total, base::Err(r.error())};
        changes = r->changes;
      }
      total += changes;
      if (changes < 64) break;
    }
  }
  return {total, {}};
}

}  // namespace zuvi::audit
