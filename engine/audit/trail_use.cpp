// The audit hooks of use, actions, system events and history removal.
#include <utility>

#include "engine/audit/trail.h"
#include "engine/content/content_store.h"
#include "internal/audit/vocab.h"

namespace zuvi::engine::audittrail {
namespace {

std::string ApplyReason(std::string_view text) {
  if (text == "conflict") return "clipboard_conflict";
  if (text == "permission_denied") return "clipboard_permission";
  return ReasonForCode(text);
}

}  // namespace

AuditIds Trail::BeginApply(const ApplyAuditStart& a) {
  const int64_t g = rec_->Generation();
  if (g == 0) return {};
  AuditIds ids;
  if (!a.history_trace.empty()) {
    ids.trace_id = a.history_trace;
  } else if (!a.held_trace_id.empty()) {
    ids.trace_id = a.held_trace_id;
  } else if (!a.own_trace_id.empty() && static_cast<int64_t>(a.own_generation) == g) {
    ids.trace_id = a.own_trace_id;
  } else {
    NewRef r = NewTraceRef(g);
    ids.trace_id = r.ref;
    if (ids.trace_id.empty()) return {};
    audit::TraceSummary t =
        NewTrace(g, std::move(r.trace_id), a.from_channel ? "external" : "remote", "apply", 0);
    SetContent(t, SummarizeContent(a.c));
    t.Impact = "received";
    t.Stages = {"unavailable", "unavailable", "unavailable", "unavailable", "pending", "active"};
    rec_->UpsertTrace(std::move(t));
  }
  ids.attempt_id = audit::NewID("use_");
  audit::StepRecord s = NewStep("use", "use.apply_requested", "in_flight", a.started_ms);
  s.AttemptID = ids.attempt_id;
  Step(ids.trace_id, std::move(s));
  Update(ids.trace_id, [](audit::TraceUpdate& u) { u.StageUse = "pending"; });
  return ids;
}

void Trail::FinishApply(const ApplyAuditFinish& a) {
  if (a.ids.trace_id.empty()) return;
  audit::StepRecord s;
  s.Stage = "use";
  if (a.dead) {
    s.Type = "use.apply_invalidated";
    s.Status = "unknown";
    s.ReasonCode = "cancelled";
  } else if (a.outcome == "failed") {
    s.Type = "use.apply_failed";
    s.Status = "failed";
    s.ReasonCode = ApplyReason(a.error_code);
  } else if (a.outcome == "deferred") {
    s.Type = "use.apply_deferred";
    s.Status = "skipped";
    if (!a.error_code.empty()) s.ReasonCode = ApplyReason(a.error_code);
  } else {
    s.Type = "use.applied";
    s.Status = "ok";
  }
  const int64_t now = a.now_ms > 0 ? a.now_ms : Now();
  s.AtMs = now;
  s.DurationMs = std::max<int64_t>(0, now - a.started_ms);
  s.AttemptID = a.ids.attempt_id;
  const std::string status = s.Status;
  Step(a.ids.trace_id, std::move(s));
  Update(a.ids.trace_id, [&](audit::TraceUpdate& u) {
    u.StageUse = status;
    u.UpdatedMs = now;
  });
}

void Trail::InvokeAction(ActionAuditRecord& audit, const ActionRun& run) {
  if (audit.trace_id.empty()) return;
  audit.invoked = true;
  audit.attempt_id = audit::NewID("use_");
  audit::StepRecord s = NewStep("use", "use.action_invoked", "in_flight");
  s.ActorID = run.plugin_id;
  s.AttemptID = audit.attempt_id;
  audit::StepMeta m;
  m.ActionKey = run.Key();
  s.Meta = std::move(m);
  Step(audit.trace_id, std::move(s));
  Update(audit.trace_id, [](audit::TraceUpdate& u) { u.StageUse = "pending"; });
}

void Trail::FinishAction(const ActionAuditFinish& a) {
  if (a.generation == 0) return;
  const auto g = static_cast<int64_t>(a.generation);
  const int64_t now = Now();
  const std::string status = a.error ? "failed" : "ok";
  const std::string reason = a.error ? ReasonForCode(a.error->code) : std::string();
  std::string ref = a.trace_id;
  if (ref.empty()) {
    NewRef created = NewTraceRef(g);
    ref = created.ref;
    if (ref.empty()) return;
    audit::TraceSummary t = NewTrace(g, std::move(created.trace_id), "action", "action", now);
    t.Impact = "failed";
    t.Stages = {"unavailable", "unavailable", "unavailable", "unavailable", status, "terminated"};
    rec_->UpsertTrace(std::move(t));
  }
  audit::StepRecord s = NewStep("use", "use.action_finished", status, now, reason);
  s.DurationMs = std::max<int64_t>(0, now - a.admitted_ms);
  s.ActorID = a.plugin_id;
  s.AttemptID = a.attempt_id;
  audit::StepMeta m;
  m.ActionKey = a.plugin_id + "/" + a.action_id;
  m.ExternalEffect = a.invoked && !a.host_owned ? "unknown" : "none";
  m.ChildTraceID = a.child_trace_id;
  s.Meta = std::move(m);
  Step(ref, std::move(s));
  Update(ref, [&](audit::TraceUpdate& u) {
    u.StageUse = status;
    u.UpdatedMs = now;
  });
}

void Trail::RecordSystem(uint64_t generation, const SystemAuditEvent& e) {
  if (generation == 0) return;
  const auto g = static_cast<int64_t>(generation);
  NewRef created = NewTraceRef(g);
  if (created.ref.empty()) return;
  const std::string ref = created.ref;
  const int64_t now = Now();
  audit::TraceSummary t = NewTrace(g, std::move(created.trace_id), "system", e.kind, now);
  t.Kind = "system";
  t.Impact = "system";
  t.PrimaryReason = e.reason;
  audit::StepRecord s = NewStep("system", e.kind, "ok", now, e.reason);
  s.ActorID = e.actor_id;
  audit::StepMeta m;
  m.TargetID = e.target_id;
  m.TargetKind = e.target_kind;
  m.BackendID = e.backend_id;
  m.BindingID = e.binding_id;
  m.TargetCount = e.target_count;
  m.RemovedCount = e.removed_count;
  if (!m.TargetID.empty() || !m.TargetKind.empty() || !m.BackendID.empty() ||
      !m.BindingID.empty() || m.TargetCount || m.RemovedCount) {
    s.Meta = std::move(m);
  }
  rec_->UpsertTrace(std::move(t));
  Step(ref, std::move(s));
}

void Trail::HistoryRemoval(std::string_view trace_ref, std::string_view reason) {
  if (trace_ref.empty()) return;
  const bool expired = reason == "history_retention";
  Step(trace_ref,
       NewStep("end", expired ? "end.history_expired" : "end.history_deleted", "ok", 0, reason));
  Update(trace_ref, [&](audit::TraceUpdate& u) { u.StageEnd = expired ? "expired" : "deleted"; });
}

void Trail::ExpiredHistory(uint64_t generation, const std::vector<std::string>& history_ids) {
  if (generation == 0) return;
  const auto g = static_cast<int64_t>(generation);
  for (const std::string& id : history_ids) {
    HistoryRemoval(rec_->HistoryRef(g, id), "history_retention");
  }
  if (history_ids.empty()) return;
  SystemAuditEvent e;
  e.kind = "history.cleanup";
  e.reason = "history_retention";
  e.removed_count = static_cast<int64_t>(history_ids.size());
  RecordSystem(generation, e);
}

}  // namespace zuvi::engine::audittrail
