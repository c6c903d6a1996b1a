#include "engine/observe/apply_audit.h"

#include <utility>

namespace zuvi::engine {

void NoteApplyAuditFinishLocked(ApplyAuditState& a, int64_t started_ms, int64_t now_ms, bool dead,
                                std::string_view outcome, std::string_view code) {
  if (a.finish) return;
  ApplyAuditFinish f;
  f.started_ms = started_ms;
  f.now_ms = now_ms;
  f.dead = dead;
  f.outcome = std::string(outcome);
  f.error_code = std::string(code);
  a.finish = std::move(f);
}

std::optional<ApplyAuditFinish> TakeApplyAuditFinishLocked(ApplyAuditState& a) {
  if (!a.begun || !a.finish || a.recorded) return std::nullopt;
  a.recorded = true;
  if (a.ids.empty()) return std::nullopt;
  ApplyAuditFinish f = *a.finish;
  f.ids = a.ids;
  return f;
}

void BeginApplyAudit(ApplyAuditRecorder& audit, base::RankedMutex& engine_mu, ApplyAuditState& a,
                     ApplyAuditBegin begin) {
  const uint64_t generation = audit.AuditGeneration();
  if (!begin.held_history_id.empty()) {
    begin.start.held_trace_id =
        audit.HistoryTrace(generation, begin.held_history_id, begin.c.get());
  }
  if (!begin.history_id.empty()) {
    begin.start.history_trace = audit.HistoryTrace(generation, begin.history_id, begin.c.get());
  }
  begin.start.c = begin.c.get();
  AuditIds ids = audit.BeginApply(begin.start);
  std::optional<ApplyAuditFinish> finish;
  {
    std::lock_guard lock(engine_mu);
    a.ids = std::move(ids);
    a.begun = true;
    finish = TakeApplyAuditFinishLocked(a);
  }
  RecordApplyAuditFinish(audit, finish);
}

void RecordApplyAuditFinish(ApplyAuditRecorder& audit,
                            const std::optional<ApplyAuditFinish>& finish) {
  if (finish) audit.FinishApply(*finish);
}

}  // namespace zuvi::engine
