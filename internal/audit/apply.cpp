// Applying one write operation to one audit file, with the merge rules in the statements.
#include <string_view>

#include "internal/audit/db_file.h"
#include "internal/audit/vocab.h"

namespace zuvi::audit {
namespace {

int ReceiptRank(std::string_view v) {
  if (v == "local_written") return 1;
  if (v == "relay_stored") return 2;
  if (v == "remote_received" || v == "remote_discarded") return 3;
  return 0;
}

int OutcomeRank(std::string_view v) {
  if (v == "attempted") return 0;
  if (v == "failed" || v == "timeout" || v == "cancelled" || v == "unavailable") return 1;
  if (v == "local_written") return 2;
  if (v == "relay_stored") return 3;
  if (v == "remote_received" || v == "remote_discarded") return 4;
  return -1;
}

std::string_view Merge(std::string_view stored, std::string_view incoming,
                       int (*rank)(std::string_view)) {
  if (incoming.empty()) return stored;
  return rank(stored) > rank(incoming) ? stored : incoming;
}

bool ClosesAttempt(std::string_view type) {
  return type == "use.applied" || type == "use.apply_failed" || type == "use.apply_deferred" ||
         type == "use.action_finished" || type == "sync.attempt_finished" ||
         type == "use.apply_invalidated";
}

std::string_view StageOr(const std::string& s) {
  return s.empty() ? std::string_view("unavailable") : std::string_view(s);
}

base::Status MarkIncomplete(const base::Context& ctx, sqldb::Tx& tx, std::string_view trace_id,
                            std::string_view reason, int64_t at_ms) {
  ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
UPDATE audit_traces SET incomplete = 1,
  incomplete_reason = CASE WHEN incomplete_reason = '' THEN ?2 ELSE incomplete_reason END,
  updated_ms = MAX(updated_ms, ?3)
WHERE trace_id = ?1)sql",
                               trace_id, reason, at_ms));
  return {};
}

base::Status UpsertTrace(const base::Context& ctx, sqldb::Tx& tx, const WriteOp& op) {
  const TraceSummary& t = op.trace;
  if (t.TraceID.empty()) return {};
  const StageSummary& s = t.Stages;
  ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
INSERT INTO audit_traces(trace_id, generation, kind, origin, entry_type, history_id,
  parent_trace_id, source_app_id, source_app_platform, os_marker, content_type, size_bytes,
  item_count, impact, primary_reason, incomplete, incomplete_reason, created_ms, updated_ms,
  stage_capture, stage_processing, stage_commit, stage_sync, stage_use, stage_end, step_count)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19,
  ?20, ?21, ?22, ?23, ?24, ?25, 0)
ON CONFLICT(trace_id) DO UPDATE SET
  history_id = CASE WHEN excluded.history_id <> '' THEN excluded.history_id ELSE history_id END,
  parent_trace_id = CASE WHEN excluded.parent_trace_id <> '' THEN excluded.parent_trace_id ELSE parent_trace_id END,
  content_type = CASE WHEN excluded.content_type <> '' THEN excluded.content_type ELSE content_type END,
  impact = CASE WHEN excluded.impact <> '' THEN excluded.impact ELSE impact END,
  primary_reason = CASE WHEN excluded.primary_reason <> '' THEN excluded.primary_reason ELSE primary_reason END,
  size_bytes = CASE WHEN excluded.size_bytes >= 0 THEN excluded.size_bytes ELSE size_bytes END,
  item_count = CASE WHEN excluded.item_count > 0 THEN excluded.item_count ELSE item_count END,
  updated_ms = MAX(updated_ms, excluded.updated_ms),
  stage_capture = CASE WHEN excluded.stage_capture <> 'unavailable' THEN excluded.stage_capture ELSE stage_capture END,
  stage_processing = CASE WHEN excluded.stage_processing <> 'unavailable' THEN excluded.stage_processing ELSE stage_processing END,
  stage_commit = CASE WHEN excluded.stage_commit <> 'unavailable' THEN excluded.stage_commit ELSE stage_commit END,
  stage_sync = CASE WHEN excluded.stage_sync <> 'unavailable' THEN excluded.stage_sync ELSE stage_sync END,
  stage_use = CASE WHEN excluded.stage_use <> 'unavailable' THEN excluded.stage_use ELSE stage_use END,
  stage_end = CASE WHEN excluded.stage_end <> 'unavailable' THEN excluded.stage_end ELSE stage_end END)sql",
                               t.TraceID, op.generation, t.Kind, t.Origin, t.EntryType, t.HistoryID,
                               t.ParentTraceID, t.SourceAppID, t.SourceAppPlatform, t.OSMarker,
                               t.ContentType, t.SizeBytes, t.ItemCount, t.Impact, t.PrimaryReason,
                               t.Incomplete, t.IncompleteReason, t.CreatedMs, t.UpdatedMs,
                               StageOr(s.Capture), StageOr(s.Processing), StageOr(s.Commit),
                               StageOr(s.Sync), StageOr(s.Use), StageOr(s.End)));
  return {};
}

base::Status UpdateTrace(const base::Context& ctx, sqldb::Tx& tx, const WriteOp& op) {
  const std::string& id = op.traceUpdate.TraceID;
  if (id.empty()) return {};
  const TraceUpdate& u = op.traceUpdate.Update;
  ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
UPDATE audit_traces SET
  history_id = CASE WHEN ?2 <> '' THEN ?2 ELSE history_id END,
  parent_trace_id = CASE WHEN ?3 <> '' THEN ?3 ELSE parent_trace_id END,
  impact = CASE WHEN ?4 <> '' THEN ?4 ELSE impact END,
  primary_reason = CASE WHEN ?5 <> '' THEN ?5 ELSE primary_reason END,
  incomplete = CASE WHEN ?6 THEN 1 ELSE incomplete END,
  incomplete_reason = CASE WHEN ?7 <> '' AND incomplete_reason = '' THEN ?7 ELSE incomplete_reason END,
  stage_capture = CASE WHEN ?8 <> '' THEN ?8 ELSE stage_capture END,
  stage_processing = CASE WHEN ?9 <> '' THEN ?9 ELSE stage_processing END,
  stage_commit = CASE WHEN ?10 <> '' THEN ?10 ELSE stage_commit END,
  stage_sync = CASE WHEN ?11 <> '' THEN ?11 ELSE stage_sync END,
  stage_use = CASE WHEN ?12 <> '' THEN ?12 ELSE stage_use END,
  stage_end = CASE WHEN ?13 <> '' THEN ?13 ELSE stage_end END,
  updated_ms = MAX(updated_ms, ?14)
WHERE trace_id = ?1)sql",
                               id, u.HistoryID, u.ParentTraceID, u.Impact, u.PrimaryReason,
                               u.Incomplete, u.IncompleteReason, u.StageCapture, u.StageProcessing,
                               u.StageCommit, u.StageSync, u.StageUse, u.StageEnd, u.UpdatedMs));
  return {};
}

base::Status UpsertAttempt(const base::Context& ctx, sqldb::Tx& tx, const WriteOp& op) {
  const std::string& trace_id = op.attempt.TraceID;
  const AttemptRecord& a = op.attempt.Attempt;
  if (trace_id.empty() || a.AttemptID.empty()) return {};
  ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
INSERT INTO audit_attempts(attempt_id, trace_id, operation_id, trigger, disposition, reason_code,
  started_ms, finished_ms, in_flight)
SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9
WHERE EXISTS (SELECT 1 FROM audit_traces WHERE trace_id = ?2)
ON CONFLICT(attempt_id) DO UPDATE SET
  operation_id = CASE WHEN excluded.operation_id <> '' THEN excluded.operation_id ELSE operation_id END,
  disposition = CASE WHEN excluded.disposition <> '' THEN excluded.disposition ELSE disposition END,
  reason_code = CASE WHEN excluded.reason_code <> '' THEN excluded.reason_code ELSE reason_code END,
  finished_ms = CASE WHEN excluded.finished_ms > 0 THEN excluded.finished_ms ELSE finished_ms END,
  in_flight = excluded.in_flight)sql",
                               a.AttemptID, trace_id, a.OperationID, a.Trigger, a.Disposition,
                               a.ReasonCode, a.StartedMs, a.FinishedMs, a.InFlight));
  return {};
}

base::Status UpsertTarget(const base::Context& ctx, sqldb::Tx& tx, const WriteOp& op) {
  const TargetInput& in = op.target;
  const TargetRecord& t = in.Target;
  if (in.AttemptID.empty() || in.TraceID.empty() || t.TargetID.empty()) return {};
  std::string stored_receipt, stored_p2p, stored_relay;
  {
    auto row = tx.QueryRow(ctx, R"sql(
SELECT receipt_stage, p2p_outcome, relay_outcome FROM audit_targets
WHERE attempt_id = ? AND target_id = ? AND backend_id = ?)sql",
                           in.AttemptID, t.TargetID, t.BackendID);
    if (row) {
      stored_receipt = row->Text(0);
      stored_p2p = row->Text(1);
      stored_relay = row->Text(2);
    } else if (!row.error().Is(sqldb::kErrNoRows)) {
      return base::Err(row.error());
    }
  }
  const std::string_view receipt = Merge(stored_receipt, t.ReceiptStage, ReceiptRank);
  const std::string_view p2p = Merge(stored_p2p, t.P2POutcome, OutcomeRank);
  const std::string_view relay = Merge(stored_relay, t.RelayOutcome, OutcomeRank);
  // The WHERE clause also keeps SQLite from reading ON CONFLICT as part of the SELECT.
  ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
INSERT INTO audit_targets(attempt_id, trace_id, target_id, target_kind, backend_id, status,
  receipt_stage, p2p_outcome, relay_outcome, reason_code, updated_ms)
SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11
WHERE EXISTS (SELECT 1 FROM audit_attempts WHERE attempt_id = ?1 AND trace_id = ?2)
ON CONFLICT(attempt_id, target_id, backend_id) DO UPDATE SET
  status = CASE WHEN excluded.status <> '' THEN excluded.status ELSE status END,
  reason_code = CASE WHEN excluded.reason_code <> '' THEN excluded.reason_code ELSE reason_code END,
  receipt_stage = excluded.receipt_stage,
  p2p_outcome = excluded.p2p_outcome,
  relay_outcome = excluded.relay_outcome,
  updated_ms = MAX(updated_ms, excluded.updated_ms))sql",
                               in.AttemptID, in.TraceID, t.TargetID, t.TargetKind, t.BackendID,
                               t.Status, receipt, p2p, relay, t.ReasonCode, t.UpdatedMs));
  return {};
}

}  // namespace

base::Status Store::ApplyOpTx(const base::Context& ctx, sqldb::Tx& tx, const WriteOp& op) {
  switch (op.kind) {
    case OpKind::kUpsertTrace:
      return UpsertTrace(ctx, tx, op);
    case OpKind::kUpdateTrace:
      return UpdateTrace(ctx, tx, op);
    case OpKind::kAppendStep: {
      const std::string& id = op.step.TraceID;
      if (id.empty()) return {};
      const StepRecord& s = op.step.Step;
      auto count = tx.QueryInt64(ctx, "SELECT step_count FROM audit_traces WHERE trace_id = ?", id);
      if (!count) {
        if (count.error().Is(sqldb::kErrNoRows)) return {};
        return base::Err(count.error());
      }
      if (*count >= max_steps_) {
        return MarkIncomplete(ctx, tx, id, "step_limit", s.AtMs);
      }
      std::string meta = "{}";
      bool dropped = false;
      if (s.Meta) std::tie(meta, dropped) = s.Meta->Encode(max_meta_bytes_);
      const int64_t seq = *count + 1;
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
INSERT INTO audit_steps(trace_id, seq, stage, step_type, status, at_ms, duration_ms, actor_id,
  attempt_id, operation_id, reason_code, meta_json)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql",
                                   id, seq, s.Stage, s.Type, s.Status, s.AtMs, s.DurationMs,
                                   s.ActorID, s.AttemptID, s.OperationID, s.ReasonCode, meta));
      if (!s.AttemptID.empty() && ClosesAttempt(s.Type)) {
        ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
UPDATE audit_steps SET status = 'ok'
WHERE trace_id = ? AND attempt_id = ? AND stage = ? AND seq < ? AND status = 'in_flight')sql",
                                     id, s.AttemptID, s.Stage, seq));
      }
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
UPDATE audit_traces SET step_count = ?2,
  incomplete = CASE WHEN ?3 THEN 1 ELSE incomplete END,
  incomplete_reason = CASE WHEN ?3 AND incomplete_reason = '' THEN 'metadata_limit' ELSE incomplete_reason END,
  updated_ms = MAX(updated_ms, ?4)
WHERE trace_id = ?1)sql",
                                   id, seq, dropped, s.AtMs));
      return {};
    }
    case OpKind::kUpsertAttempt:
      return UpsertAttempt(ctx, tx, op);
    case OpKind::kUpsertTarget:
      return UpsertTarget(ctx, tx, op);
    case OpKind::kMarkIncomplete:
      if (op.traceID.empty()) return {};
      return MarkIncomplete(ctx, tx, op.traceID, NormalizeReason(op.reason), op.atMs);
    case OpKind::kGap:
      ZUVI_RETURN_IF_ERROR(tx.Exec(
          ctx,
          "INSERT INTO audit_gaps(started_ms, ended_ms, reason, dropped_count) VALUES (?, ?, ?, ?)",
          op.gap.StartedMs, op.gap.EndedMs, NormalizeReason(op.gap.Reason), op.gap.DroppedCount));
      return {};
    case OpKind::kPerfSample:
    case OpKind::kPerfSession:
      return ApplyPerfOpTx(ctx, tx, op);
    case OpKind::kFlush:
      return {};
  }
  return {};
}

base::Status Store::ApplyPerfOpTx(const base::Context& ctx, sqldb::Tx& tx, const WriteOp& op) {
  if (op.kind == OpKind::kPerfSample) {
    const PerfSample& s = op.perfSample.Sample;
    ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
INSERT INTO audit_perf_samples(generation, run_id, seq, at_ms, elapsed_ns, go_elapsed_ns, kind,
  gui_absent, background_session_id, entries_json)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(generation, run_id, seq) DO NOTHING)sql",
                                 op.generation, s.RunID, s.Seq, s.AtMs, s.ElapsedNs, s.GoElapsedNs,
                                 s.Kind, s.GUIAbsent, s.BackgroundSessionID,
                                 op.perfSample.EntriesJSON.empty()
                                     ? std::string_view("[]")
                                     : std::string_view(op.perfSample.EntriesJSON)));
    return {};
  }
  if (op.kind == OpKind::kPerfSession) {
    const PerfSession& s = op.perfSession;
    int64_t at = s.RecordedAtMs;
    if (at < 1) at = s.Status == "active" ? s.StartedAtMs : s.EndedAtMs;
    ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
INSERT INTO audit_perf_sessions(generation, session_id, run_id, status, started_ms, ended_ms,
  duration_ms, started_elapsed_ns, ended_elapsed_ns, at_ms)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql",
                                 op.generation, s.SessionID, s.RunID, s.Status, s.StartedAtMs,
                                 s.EndedAtMs, s.DurationMs, s.StartedElapsedNs, s.EndedElapsedNs,
                                 at));
  }
  return {};
}

const std::string& WriteOp::AssociatedTraceID() const {
  static const std::string kEmpty;
  switch (kind) {
    case OpKind::kUpsertTrace:
      return trace.TraceID;
    case OpKind::kUpdateTrace:
      return traceUpdate.TraceID;
    case OpKind::kAppendStep:
      return step.TraceID;
    case OpKind::kUpsertAttempt:
      return attempt.TraceID;
    case OpKind::kUpsertTarget:
      return target.TraceID;
    case OpKind::kMarkIncomplete:
      return traceID;
    default:
      return kEmpty;
  }
}

}  // namespace zuvi::audit
