// The audit hooks of the local submission path: the history trace, the start of a submission, its
// processing decisions, its commit, a send that never started, enrichment and a capture the host
// refused.
#include <utility>

#include "engine/audit/trail.h"
#include "engine/content/content_store.h"
#include "internal/audit/vocab.h"

namespace zuvi::engine::audittrail {
namespace {

constexpr std::string_view kUnavailable = "unavailable";

void FillSource(audit::TraceSummary& t, const std::optional<sourceapp::Application>& app) {
  if (!app) return;
  t.SourceAppID = app->identifier;
  t.SourceAppPlatform = app->platform;
}

}  // namespace

std::string Trail::HistoryTrace(uint64_t generation, std::string_view history_id,
                                const ContentObj* c) {
  if (generation == 0 || history_id.empty()) return {};
  audit::TraceSummary t = NewTrace(0, {}, "legacy_history", "legacy", 0);
  t.HistoryID = std::string(history_id);
  SetContent(t, SummarizeContent(c));
  t.Impact = "local_only";
  t.Stages = {std::string(kUnavailable), std::string(kUnavailable), "ok",
              std::string(kUnavailable), std::string(kUnavailable), "active"};
  return rec_->ResolveHistory(static_cast<int64_t>(generation), std::move(t));
}

AuditIds Trail::StartSubmission(uint64_t generation, const ContentObj* c,
                                const SubmitRequest& req) {
  const auto g = static_cast<int64_t>(generation);
  if (generation == 0 || g != rec_->Generation()) return {};
  AuditIds ids;
  ids.attempt_id = audit::NewID("att_");
  if (!req.history.empty()) {
    ids.trace_id = HistoryTrace(generation, req.history, c);
    if (ids.trace_id.empty()) return {};
    return ids;
  }
  NewRef r = NewTraceRef(g);
  ids.trace_id = r.ref;
  if (ids.trace_id.empty()) return {};

  std::string_view origin = "explicit", entry_type = "commit";
  if (req.action) {
    origin = entry_type = "action";
  } else if (req.origin == origins::kClipboard) {
    origin = "local_system";
    entry_type = "observe";
  } else if (req.origin == origins::kAutomatic) {
    origin = "local_system";
    entry_type = "automatic_text";
  }
  const int64_t now = Now();
  audit::TraceSummary t = NewTrace(g, std::move(r.trace_id), origin, entry_type, now);
  if (c) FillSource(t, c->source);
  const ContentSummary content = SummarizeContent(c);
  SetContent(t, content);
  t.Impact = "local_only";
  t.Stages = {"ok",
              std::string(kUnavailable),
              std::string(kUnavailable),
              std::string(kUnavailable),
              std::string(kUnavailable),
              "active"};

  audit::StepRecord s = NewStep("capture", "capture.admitted", "ok", now);
  audit::StepMeta m;
  m.SourceAppID = t.SourceAppID;
  SetContent(m, content);
  s.Meta = std::move(m);
  rec_->UpsertTrace(std::move(t));
  Step(ids.trace_id, std::move(s));
  return ids;
}

std::string Trail::RecordProcessing(std::string_view trace_id, const ProcessingAudit& p) {
  if (trace_id.empty()) return {};
  std::string state = "ok";
  std::string primary;
  const int64_t now = Now();
  if (p.processors) {
    for (const ProcessorAudit& r : *p.processors) {
      audit::StepRecord s = NewStep(
          "processing", r.stage == "guard" ? "processor.guard" : "processor.annotate", "ok", now);
      if (r.timed_out) {
        s.Status = "failed";
        s.ReasonCode = "timeout";
        if (state == "ok") state = "warn";
      } else if (r.failed) {
        s.Status = "failed";
        s.ReasonCode = r.reason_code.empty() ? "plugin_error" : r.reason_code;
        if (state == "ok") state = "warn";
      } else if (r.Blocked()) {
        s.Status = "blocked";
        s.ReasonCode = r.reason_code.empty() ? "policy_blocked" : r.reason_code;
        state = "blocked";
        if (primary.empty()) primary = s.ReasonCode;
      }
      s.DurationMs = r.duration_ms;
      s.ActorID = r.plugin_id;
      audit::StepMeta m;
      m.ProcessorStage = r.stage;
      m.Persist = r.persist_after;
      m.Sync = r.sync_after;
      m.OnErrorPolicy = r.block_sync ? "block_sync" : "continue";
      if (r.expire_seconds > 0) m.ExpireSeconds = r.expire_seconds;
      s.Meta = std::move(m);
      Step(trace_id, std::move(s));
    }
  }
  if ((!p.persist || !p.sync) && state == "ok") state = "blocked";
  Update(trace_id, [&](audit::TraceUpdate& u) {
    u.StageProcessing = state;
    u.PrimaryReason = primary;
    u.UpdatedMs = now;
  });
  return primary;
}

void Trail::RecordCommit(std::string_view trace_id, std::string_view history_id, bool stored,
                         const std::optional<Error>& commit_error, std::string_view block_reason) {
  if (trace_id.empty()) return;
  const int64_t now = Now();
  if (commit_error) {
    const std::string reason = CommitReasonForCode(commit_error->code);
    Step(trace_id, NewStep("commit", "commit.failed", "failed", now, reason));
    Update(trace_id, [&](audit::TraceUpdate& u) {
      u.StageCommit = "failed";
      u.Impact = "failed";
      u.PrimaryReason = reason;
      u.UpdatedMs = now;
    });
    return;
  }
  if (stored) {
    Step(trace_id, NewStep("commit", "commit.stored", "ok", now));
    Update(trace_id, [&](audit::TraceUpdate& u) {
      u.HistoryID = std::string(history_id);
      u.StageCommit = "ok";
      u.StageEnd = "active";
      u.UpdatedMs = now;
    });
    return;
  }
  const std::string reason = block_reason.empty() ? "policy_blocked" : std::string(block_reason);
  Step(trace_id, NewStep("commit", "commit.skipped", "blocked", now, reason));
  Step(trace_id, TerminatedStep(reason, now));
  Update(trace_id, [&](audit::TraceUpdate& u) {
    u.StageCommit = "blocked";
    u.StageSync = "blocked";
    u.StageEnd = "terminated";
    u.Impact = "blocked";
    u.PrimaryReason = reason;
    u.UpdatedMs = now;
  });
}

void Trail::RecordSyncSkipped(const AuditIds& ids, std::string_view disposition,
                              const std::optional<Error>& sync_error, const SubmitRequest& req,
                              std::string_view reason_code) {
  if (ids.trace_id.empty()) return;
  const int64_t now = Now();
  const std::string trigger = TriggerOf(req);
  std::string reason(reason_code);
  if (reason.empty()) {
    if (disposition == "disabled") {
      reason = "sync_disabled";
    } else if (disposition == "no_backend") {
      reason = "no_backend";
    } else if (disposition == "no_targets") {
      reason = "no_targets";
    } else if (disposition == "failed") {
      reason = sync_error ? ReasonForCode(sync_error->code) : "transport_error";
    } else {
      reason = "policy_blocked";
    }
  }
  std::string status = "skipped";
  if (disposition == "failed") {
    status = "failed";
  } else if (disposition == "disabled") {
    if (!reason_code.empty() && reason_code != "auto_sync_disabled") status = "blocked";
  } else if (disposition == "policy_filtered") {
    if (reason_code == "large_file_auto_sync_blocked") status = "blocked";
  }
  if (!ids.attempt_id.empty()) {
    audit::AttemptRecord a;
    a.AttemptID = ids.attempt_id;
    a.Trigger = trigger;
    a.Disposition = std::string(disposition);
    a.ReasonCode = reason;
    a.StartedMs = now;
    a.FinishedMs = now;
    rec_->UpsertAttempt(ids.trace_id, std::move(a));
  }
  audit::StepRecord s = NewStep("sync", "sync.skipped", status, now, reason);
  s.AttemptID = ids.attempt_id;
  audit::StepMeta m;
  m.Disposition = std::string(disposition);
  m.Trigger = trigger;
  s.Meta = std::move(m);
  Step(ids.trace_id, std::move(s));
  Update(ids.trace_id, [&](audit::TraceUpdate& u) {
    u.StageSync = status;
    if (disposition == "failed") u.Impact = "failed";
    if (status == "blocked" || status == "failed") u.PrimaryReason = reason;
    u.UpdatedMs = now;
  });
}

void Trail::RecordEnrichment(uint64_t generation, std::string_view history_id,
                             std::string_view plugin_id, int64_t duration_ms, bool failed) {
  const std::string ref = rec_->HistoryRef(static_cast<int64_t>(generation), history_id);
  if (ref.empty()) return;
  audit::StepRecord s = NewStep("processing", failed ? "enrich.failed" : "enrich.completed",
                                failed ? "failed" : "ok", 0, failed ? "plugin_error" : "");
  s.DurationMs = duration_ms;
  s.ActorID = std::string(plugin_id);
  audit::StepMeta m;
  m.ProcessorStage = "enricher";
  s.Meta = std::move(m);
  Step(ref, std::move(s));
}

std::string Trail::RecordCaptureBlock(const CaptureBlockReport& r) {
  const int64_t g = rec_->Generation();
  if (g == 0) return {};
  const int64_t at = r.at_ms >= 1 ? r.at_ms : Now();
  const std::string marker = audit::NormalizeOSMarker(r.os_marker);
  std::string reason = r.reason_code;
  if (reason.empty()) {
    if (marker == "concealed") {
      reason = "concealed_type";
    } else if (marker == "transient") {
      reason = "transient_type";
    } else if (marker.empty()) {
      reason = "policy_blocked";
    } else {
      reason = marker;  // "blocked_app", "auto_generated", "password_manager"
    }
  }
  NewRef ref = NewTraceRef(g);
  if (ref.ref.empty()) return {};
  const std::string trace_id = ref.trace_id;
  audit::TraceSummary t = NewTrace(g, std::move(ref.trace_id), "host_block", "capture_block", at);
  FillSource(t, r.source_application);
  t.OSMarker = marker;
  t.SizeBytes = -1;
  t.Impact = "blocked";
  t.PrimaryReason = reason;
  t.Stages = {"blocked", "skipped", "skipped", "skipped", std::string(kUnavailable), "terminated"};
  audit::StepRecord s = NewStep("capture", "capture.blocked", "blocked", at, reason);
  audit::StepMeta m;
  m.OSMarker = marker;
  m.SourceAppID = t.SourceAppID;
  s.Meta = std::move(m);
  rec_->UpsertTrace(std::move(t));
  Step(ref.ref, std::move(s));
  Step(ref.ref, TerminatedStep(reason, at));
  return trace_id;
}

}  // namespace zuvi::engine::audittrail
