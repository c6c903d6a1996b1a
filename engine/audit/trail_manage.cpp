// The audit queries and the management of the trail: listing and reading traces, flushing,
// clearing, the retention choice and the export as JSON lines or CSV.
#include <utility>

#include "base/json.h"
#include "engine/audit/export.h"
#include "engine/audit/trail.h"
#include "internal/audit/errors.h"

namespace zuvi::engine::audittrail {
namespace {

audit::ListQuery StoreQuery(const AuditListQuery& q) {
  audit::ListQuery s;
  s.SinceMs = q.since_ms;
  s.UntilMs = q.until_ms;
  s.Kind = q.kind;
  s.TraceID = q.trace_id;
  s.HistoryID = q.history_id;
  s.Origin = q.origin;
  s.ContentType = q.content_type;
  s.TargetID = q.target_id;
  s.Impact = q.impact;
  s.ReasonCode = q.reason_code;
  s.Search = q.search;
  s.Cursor = q.cursor;
  s.Limit = q.limit;
  return s;
}

}  // namespace

base::Error ManagementError(const base::Error& err) {
  if (err.Is(audit::kErrGenerationChanged)) {
    return NewErr(codes::kConflict, "audit log was cleared during export");
  }
  if (err.Is(base::kCanceled) || err.Is(base::kDeadlineExceeded)) return CtxErr(err);
  return NewErr(codes::kUnavailable, "audit operation failed");
}

base::Status Trail::Flush(const base::Context& ctx) {
  base::Status st = rec_->Flush(ctx);
  if (!st && ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  return {};  // a stopped recorder has nothing left to write
}

std::pair<AuditListResult, base::Status> Trail::ListTraces(const base::Context& ctx,
                                                           const AuditListQuery& q) {
  auto [page, st] = rec_->ListTraces(ctx, StoreQuery(q));
  if (!st) {
    AuditListResult failed;
    failed.Availability = std::move(page.Availability);
    return {std::move(failed), base::Err(NewErr(codes::kUnavailable, "audit query failed"))};
  }
  return {std::move(page), {}};
}

base::Result<std::optional<AuditTraceDetail>> Trail::GetTrace(const base::Context& ctx,
                                                              std::string_view trace_id) {
  auto got = rec_->GetTrace(ctx, trace_id);
  if (!got) return base::Err(NewErr(codes::kUnavailable, "audit detail query failed"));
  return std::move(*got);
}

base::Result<AuditTraceDetail> Trail::Clear(const base::Context& ctx) {
  auto receipt = rec_->Clear(ctx);
  if (!receipt) return base::Err(ManagementError(receipt.error()));
  return std::move(*receipt);
}

base::Status Trail::SetRetention(const base::Context& ctx, int64_t days) {
  if (base::Status st = rec_->SetRetention(ctx, days); !st) {
    return base::Err(ManagementError(st.error()));
  }
  return {};
}

base::Status Trail::Export(const base::Context& ctx, std::string_view format, base::Writer& w,
                           const AuditListQuery& q) {
  auto [limited, cancel] = base::WithTimeout(ctx, kExportTimeoutMs);
  struct CancelOnExit {
    base::CancelFunc c;
    ~CancelOnExit() { c(); }
  } cancel_on_exit{cancel};
  audit::ListQuery sq = StoreQuery(q);
  sq.Cursor.clear();
  sq.Limit = 0;
  sq.ExportBeforeMs = Now();
  return ExportTraces(limited, *rec_, format == "csv", w, std::move(sq), kExportMaxBytes);
}

}  // namespace zuvi::engine::audittrail
