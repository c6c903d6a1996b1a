#include "engine/op_finished.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core.h"
#include "engine/operations_send.h"
#include "engine/sync_state.h"

namespace zuvi::engine {
namespace {

std::string_view ManualResultOf(std::string_view outcome) {
  if (outcome == send_outcomes::kPartial) return "partial";
  if (outcome == send_outcomes::kSuccess) return "succeeded";
  if (outcome == send_outcomes::kSuperseded) return "superseded";
  return "failed";
}

}  // namespace

void OpFinished(Core& core, std::string_view operation_id) {
  std::function<void()> cancel;
  std::optional<ProductEvent> event;
  bool sync_due = false;
  bool audit_due = false;
  Operation op;
  std::string history;
  std::vector<BackendSubmissionResult> results;
  AuditIds ids;
  {
    std::lock_guard lock(core.mu());
    auto it = core.ops.by_id.find(operation_id);
    if (it == core.ops.by_id.end()) return;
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
    ids = AuditIds{e.trace_id, e.attempt_id};
  }
  if (sync_due) RecordSync(core, history, results, op.targets);
  if (audit_due) core.nb.audit->RecordOpFinished(ids, op);
  if (event) core.hooks.EmitProductEvent(base::Context::Background(), std::move(*event));
  if (cancel) cancel();
}

}  // namespace zuvi::engine
