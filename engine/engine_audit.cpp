// The Engine's audit operations: each takes the entry guard and forwards to the audit trail
// neighbour, which answers "unavailable" when the engine has no trail.
#include <utility>

#include "engine/core.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "engine/lifecycle/lifecycle.h"

namespace zuvi::engine {
namespace {

void PublishAuditChanged(EventHub& events) { events.Publish({event_kinds::kAudit}); }

}  // namespace

base::Status Engine::FlushAudit(const base::Context& ctx) { return core_->nb.audit->Flush(ctx); }

base::Result<std::string> Engine::RecordCaptureBlock(const base::Context& ctx,
                                                     const CaptureBlockReport& report) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->nb.audit->RecordCaptureBlock(report);
}

std::pair<AuditListResult, base::Status> Engine::ListAuditTraces(const base::Context& ctx,
                                                                 const AuditListQuery& q) {
  auto guard = life_->Enter(ctx);
  if (!guard) return {AuditListResult{}, base::Err(guard.error())};
  return core_->nb.audit->ListTraces(ctx, q);
}

base::Result<std::optional<AuditTraceDetail>> Engine::GetAuditTrace(const base::Context& ctx,
                                                                    std::string_view trace_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->nb.audit->GetTrace(ctx, trace_id);
}

base::Result<AuditTraceDetail> Engine::ClearAudit(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  ZUVI_ASSIGN_OR_RETURN(AuditTraceDetail receipt, core_->nb.audit->Clear(ctx));
  core_->nb.perf->ResetAfterAuditClear(core_->nb.audit->Generation());
  PublishAuditChanged(*core_->events);
  return receipt;
}

base::Status Engine::SetAuditRetention(const base::Context& ctx, int64_t days) {
  if (days != 7 && days != 30 && days != 90) {
    return Fail(codes::kInvalidArgument, "audit retention must be 7, 30, or 90 days");
  }
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  ZUVI_RETURN_IF_ERROR(core_->nb.audit->SetRetention(ctx, days));
  PublishAuditChanged(*core_->events);
  return {};
}

base::Status Engine::ExportAudit(const base::Context& ctx, std::string_view format,
                                 base::Writer* w, const AuditListQuery& q) {
  if (format != "jsonl" && format != "csv") {
    return Fail(codes::kInvalidArgument, "audit export format must be jsonl or csv");
  }
  if (w == nullptr || q.since_ms < 0 || q.until_ms < 0 ||
      (q.until_ms != 0 && q.until_ms < q.since_ms)) {
    return Fail(codes::kInvalidArgument, "invalid audit export options");
  }
  {
    ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  }
  return core_->nb.audit->Export(ctx, format, *w, q);
}

}  // namespace zuvi::engine
