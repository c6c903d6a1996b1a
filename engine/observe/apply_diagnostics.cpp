#include "engine/observe/apply_diagnostics.h"

#include <utility>

namespace zuvi::engine {

ApplyDiagnosticClaim ClaimApplyDiagnosticLocked(ApplyDiagnosticState& ticket,
                                                std::string_view result, std::string_view code,
                                                int64_t now_ns) {
  if (ticket.diagnostic_recorded) return {};
  ticket.diagnostic_recorded = true;
  const int64_t ended = ticket.ended_ns != 0 ? ticket.ended_ns : now_ns;
  DiagnosticRecord record;
  record.stage = "apply";
  record.result = std::string(result);
  record.backend = "none";
  record.content_kind = ticket.kind;
  record.code = std::string(code);
  record.duration = ended - ticket.started_ns;
  return {std::move(record), std::exchange(ticket.trace_end, nullptr)};
}

void AttachApplyTrace(base::RankedMutex& engine_mu, ApplyDiagnosticState& ticket,
                      std::string_view content_kind, TraceEnd end) {
  if (!end) return;
  bool claimed;
  {
    std::lock_guard lock(engine_mu);
    claimed = ticket.diagnostic_recorded;
    if (!claimed) ticket.trace_end = std::move(end);
  }
  if (claimed) {
    TraceSpanFinish finish;
    finish.result = "cancelled";
    finish.code = "cancelled";
    finish.content_kind = std::string(content_kind);
    end(finish);
  }
}

void EmitCancelledApply(const base::Context& ctx, base::RankedMutex& engine_mu,
                        ApplyDiagnosticState* ticket, const Hooks& hooks, base::Clock& clock) {
  ApplyDiagnosticClaim claim;
  {
    std::lock_guard lock(engine_mu);
    if (ticket == nullptr || !ticket->dead) return;
    claim = ClaimApplyDiagnosticLocked(*ticket, "cancelled", "cancelled", clock.MonotonicNanos());
  }
  DeliverApplyDiagnostic(ctx, hooks, claim);
}

void DeliverApplyDiagnostic(const base::Context& ctx, const Hooks& hooks,
                            ApplyDiagnosticClaim& claim) {
  if (!claim.record) return;
  if (claim.trace_end) {
    TraceSpanFinish finish;
    finish.result = claim.record->result;
    finish.code = claim.record->code;
    finish.content_kind = claim.record->content_kind;
    claim.trace_end(finish);
  }
  hooks.Diagnostic(ctx, *claim.record);
}

}  // namespace zuvi::engine
