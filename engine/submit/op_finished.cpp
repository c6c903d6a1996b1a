// The end of a send operation: the item's final per-target sync state, the audit hand-off and a
// manual send's product event, each once per operation.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/hooks.h"
#include "engine/submit/operations.h"
#include "engine/submit/submit_gate.h"

namespace zuvi::engine {
namespace {

std::string_view ManualResultOf(std::string_view outcome) {
  if (outcome == send_outcomes::kPartial) return "partial";
  if (outcome == send_outcomes::kSuccess) return "succeeded";
  if (outcome == send_outcomes::kSuperseded) return "superseded";
  return "failed";
}

}  // namespace

void OperationTable::OpFinished(std::string_view operation_id) {
  std::function<void()> cancel;
  std::optional<ProductEvent> event;
  bool sync_due = false;
  bool audit_due = false;
  Operation op;
  std::string history;
  std::vector<BackendSubmissionResult> results;
  std::string trace_id;
  std::string attempt_id;
  {
    std::lock_guard lock(mu_);
    auto it = by_id_.find(operation_id);
    if (it == by_id_.end()) return;
    OpEntry& e = *it->second;
    if (e.op.phase != operation_phases::kCompleted) return;
    cancel = std::exchange(e.cancel, nullptr);
    if (e.manual && !e.product_recorded) {
      e.product_recorded = true;
      ProductEvent ev;
      ev.name = "manual_send_completed";
      ev.result = std::string(ManualResultOf(e.op.outcome));
      for (const TargetStatus& t : e.op.targets) {
        if (t.error) {
          ev.code = t.error->code;
          break;
        }
      }
      ev.content_kind = e.content_kind;
      event = std::move(ev);
    }
    sync_due = !e.history.empty() && !e.sync_recorded;
    if (sync_due) e.sync_recorded = true;
    audit_due = !e.trace_id.empty() && !e.audit_recorded;
    if (audit_due) e.audit_recorded = true;
    op = e.op;
    history = e.history;
    results = e.results;
    trace_id = e.trace_id;
    attempt_id = e.attempt_id;
  }
  if (sync_due) nb_.RecordSync(history, results, op.targets);
  if (audit_due) nb_.AuditOpFinished(trace_id, attempt_id, op);
  if (event) hooks_.EmitProductEvent(base::Context::Background(), std::move(*event));
  if (cancel) cancel();
}

}  // namespace zuvi::engine
