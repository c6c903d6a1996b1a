// The recorder's write operations (sanitised and queued) and its reads.
#include "internal/audit/audit.h"
#include "internal/audit/ops.h"
#include "internal/audit/segments.h"

namespace zuvi::audit {

std::string Recorder::MakeRef(int64_t generation, std::string_view id,
                              std::string_view prefix) const {
  std::string token = SanitizeToken(id, kIDBytes);
  if (generation == 0 || generation != Generation() || token.empty()) return {};
  std::string out(prefix);
  out += ':';
  out += std::to_string(generation);
  out += ':';
  out += token;
  return out;
}

std::string Recorder::TraceRef(int64_t generation, std::string_view trace_id) const {
  return MakeRef(generation, trace_id, kTraceRefPrefix);
}

std::string Recorder::HistoryRef(int64_t generation, std::string_view history_id) const {
  return MakeRef(generation, history_id, kHistoryRefPrefix);
}

void Recorder::QueueUpsertTrace(bool ensure_history, TraceSummary t) {
  if (t.TraceID.empty()) return;
  if (t.CreatedMs == 0) t.CreatedMs = Now();
  if (t.UpdatedMs == 0) t.UpdatedMs = t.CreatedMs;
  if (t.Kind.empty()) t.Kind = "copy";
  t.TraceID = SanitizeToken(t.TraceID, kIDBytes);
  if (t.TraceID.empty()) return;
  t.Origin = NormalizeOrigin(t.Origin);
  t.EntryType = SanitizeToken(t.EntryType, kWordBytes);
  t.HistoryID = SanitizeToken(t.HistoryID, kIDBytes);
  t.ParentTraceID = SanitizeTraceRef(t.ParentTraceID);
  t.RequestID.clear();
  t.SourceAppName.clear();
  t.SourceAppID = SourceAppID(t.SourceAppID);
  t.SourceAppPlatform =
      SanitizeEnum(t.SourceAppPlatform, {"darwin", "macos", "windows", "linux", "android", "ios"});
  t.OSMarker = NormalizeOSMarker(t.OSMarker);
  t.ContentType = NormalizeContentType(t.ContentType);
  t.PrimaryReason = NormalizeReason(t.PrimaryReason);
  t.IncompleteReason = NormalizeReason(t.IncompleteReason);
  if (t.Impact.empty()) t.Impact = "local_only";
  t.TargetIDs.clear();
  WriteOp op;
  op.kind = OpKind::kUpsertTrace;
  op.generation = t.Generation;
  op.ensureHistory = ensure_history;
  op.trace = std::move(t);
  Enqueue(std::move(op));
}

void Recorder::UpsertTrace(TraceSummary summary) { QueueUpsertTrace(false, std::move(summary)); }

std::string Recorder::ResolveHistory(int64_t generation, TraceSummary summary) {
  std::string ref = HistoryRef(generation, summary.HistoryID);
  if (ref.empty()) return ref;
  summary.Generation = generation;
  summary.TraceID = NewID("trc_");
  QueueUpsertTrace(true, std::move(summary));
  return ref;
}

void Recorder::UpdateTrace(std::string_view ref, const std::function<void(TraceUpdate&)>& fill) {
  if (ref.empty() || !fill) return;
  WriteOp op;
  op.kind = OpKind::kUpdateTrace;
  TraceUpdate& u = op.traceUpdate.Update;
  fill(u);
  u.HistoryID = SanitizeToken(u.HistoryID, kIDBytes);
  u.ParentTraceID = SanitizeTraceRef(u.ParentTraceID);
  u.PrimaryReason = NormalizeReason(u.PrimaryReason);
  u.IncompleteReason = NormalizeReason(u.IncompleteReason);
  if (u.UpdatedMs == 0) u.UpdatedMs = Now();
  op.traceUpdate.TraceID = SanitizeTraceRef(ref);
  Enqueue(std::move(op));
}

void Recorder::AppendStep(std::string_view ref, StepRecord s) {
  if (ref.empty()) return;
  if (s.AtMs == 0) s.AtMs = Now();
  s.ActorID = SanitizeToken(s.ActorID, kIDBytes);
  s.AttemptID = SanitizeToken(s.AttemptID, kIDBytes);
  s.OperationID = SanitizeToken(s.OperationID, kIDBytes);
  s.ReasonCode = NormalizeReason(s.ReasonCode);
  WriteOp op;
  op.kind = OpKind::kAppendStep;
  op.step.TraceID = SanitizeTraceRef(ref);
  op.step.Step = std::move(s);
  Enqueue(std::move(op));
}

void Recorder::UpsertAttempt(std::string_view ref, AttemptRecord a) {
  if (ref.empty() || a.AttemptID.empty()) return;
  if (a.StartedMs == 0) a.StartedMs = Now();
  a.AttemptID = SanitizeToken(a.AttemptID, kIDBytes);
  a.OperationID = SanitizeToken(a.OperationID, kIDBytes);
  a.RequestID.clear();
  a.Trigger = SanitizeEnum(a.Trigger, {"auto", "explicit", "retry", "restore", "history_send"});
  a.Disposition = SanitizeToken(a.Disposition, kWordBytes);
  a.ReasonCode = NormalizeReason(a.ReasonCode);
  a.Targets.clear();
  WriteOp op;
  op.kind = OpKind::kUpsertAttempt;
  op.attempt.TraceID = SanitizeTraceRef(ref);
  op.attempt.Attempt = std::move(a);
  Enqueue(std::move(op));
}

void Recorder::UpsertTarget(std::string_view ref, std::string_view attempt_id, TargetRecord t) {
  if (ref.empty() || attempt_id.empty() || t.TargetID.empty()) return;
  if (t.UpdatedMs == 0) t.UpdatedMs = Now();
  t.TargetID = SanitizeToken(t.TargetID, kIDBytes);
  t.BackendID = SanitizeToken(t.BackendID, kIDBytes);
  t.TargetKind = SanitizeEnum(t.TargetKind, {"device", "channel"});
  if (t.TargetKind.empty()) t.TargetKind = "device";
  t.Status = SanitizeToken(t.Status, kWordBytes);
  t.ReasonCode = NormalizeReason(t.ReasonCode);
  WriteOp op;
  op.kind = OpKind::kUpsertTarget;
  op.target.AttemptID = SanitizeToken(attempt_id, kIDBytes);
  op.target.TraceID = SanitizeTraceRef(ref);
  op.target.Target = std::move(t);
  Enqueue(std::move(op));
}

std::pair<std::string, bool> Recorder::FindTraceByHistoryID(const base::Context& ctx,
                                                            std::string_view history_id) {
  const int64_t g = Generation();
  std::optional<std::string> id = st_->FindHistory(ctx, history_id);
  if (!id || Generation() != g) return {"", false};
  return {std::move(*id), true};
}

audit::Availability Recorder::Availability(const base::Context& ctx) {
  audit::Availability a;
  std::optional<GapWindow> pending;
  int64_t retention;
  {
    std::lock_guard lock(state_mu_);
    retention = retention_ms_;
    a.Degraded = degraded_;
    a.DroppedCount = dropped_total_;
    a.LastErrorReason = last_error_reason_;
    pending = pending_gap_;
  }
  if (pending) a.Gaps.push_back(*pending);
  if (auto stored = st_->Gaps(ctx, 20); stored) {
    for (GapWindow& g : *stored) a.Gaps.push_back(std::move(g));
  }
  a.Status = (a.Degraded || (!a.Gaps.empty() && a.DroppedCount > 0)) ? "degraded" : "healthy";
  a.QueueDepth = QueueDepth();
  a.QueueCapacity = queue_cap_;
  a.RetentionDays = retention / kDayMs;
  auto [bytes, err] = st_->MeasureDiskBytes();
  a.DiskBytes = err ? bytes : std::max(bytes, max_disk_);
  a.DiskLimitBytes = max_disk_;
  return a;
}

std::pair<ListResult, base::Status> Recorder::ListTraces(const base::Context& ctx,
                                                         const ListQuery& q) {
  ListResult out;
  auto page = st_->List(ctx, q);
  out.Availability = Availability(ctx);
  if (!page) return {std::move(out), base::Err(page.error())};
  out.Traces = std::move(page->first);
  out.NextCursor = std::move(page->second);
  // A single page is its own count. A count that fails leaves Total absent, which tells the
  // reader that the page is all it knows.
  if (out.NextCursor.empty() && q.Cursor.empty()) {
    out.Total = static_cast<int64_t>(out.Traces.size());
  } else if (base::Result<int64_t> total = st_->Count(ctx, q)) {
    out.Total = *total;
  }
  return {std::move(out), {}};
}

base::Result<std::optional<TraceDetail>> Recorder::GetTrace(const base::Context& ctx,
                                                            std::string_view trace_id) {
  if (trace_id.empty()) return std::optional<TraceDetail>();
  return st_->Detail(ctx, trace_id);
}

base::Result<std::pair<std::vector<TraceDetail>, std::string>> Recorder::ExportBatch(
    const base::Context& ctx, int64_t generation, const ListQuery& q) {
  if (generation == 0 || generation != Generation()) return base::Err(kErrGenerationChanged);
  ZUVI_ASSIGN_OR_RETURN(auto batch, st_->Export(ctx, generation, q));
  if (Generation() != generation) return base::Err(kErrGenerationChanged);
  return batch;
}

}  // namespace zuvi::audit
