// The audit hooks of sending and receiving: a send's attempt with its targets, their routes,
// receipt stages and final states, the end of the send, and the traces of incoming items.
#include <utility>

#include "engine/audit/trail.h"
#include "engine/content/content_store.h"
#include "engine/submit/operations.h"
#include "internal/audit/vocab.h"

namespace zuvi::engine::audittrail {
namespace {

struct TargetOf {
  std::string kind;
  std::string id;  // empty for repository and provider targets
};

TargetOf Derive(std::string_view kind, std::string_view id, bool provider_owned) {
  if (kind == "repository") return {"repository", ""};
  if (provider_owned) return {"provider", ""};
  if (kind == "group") return {"channel", std::string(id)};
  return {"device", std::string(id)};
}

// The target's row of an attempt as it stands now.
audit::TargetRecord TargetRow(const TargetOf& d, std::string backend, std::string_view status,
                              int64_t now) {
  audit::TargetRecord t;
  t.TargetID = d.id;
  t.TargetKind = d.kind;
  t.BackendID = std::move(backend);
  t.Status = std::string(status);
  t.UpdatedMs = now;
  return t;
}

// A sync step about one target of an attempt.
audit::StepRecord TargetStep(std::string_view type, std::string_view status, int64_t now,
                             const TargetOf& d, std::string_view attempt_id) {
  audit::StepRecord s = NewStep("sync", type, status, now);
  s.ActorID = d.id;
  s.AttemptID = std::string(attempt_id);
  return s;
}

// The step's metadata naming the target, its backend and its route.
audit::StepMeta TargetMeta(const TargetOf& d, std::string backend, std::string route,
                           std::string path) {
  audit::StepMeta m;
  m.TargetID = d.id;
  m.TargetKind = d.kind;
  m.BackendID = std::move(backend);
  m.Route = std::move(route);
  m.TransportPath = std::move(path);
  return m;
}

bool KnownReceipt(std::string_view stage) {
  return stage == "relay_stored" || stage == "local_written" || stage == "remote_received" ||
         stage == "remote_discarded";
}

bool KnownPath(std::string_view path) {
  return path == "direct" || path == "derp" || path == "peer_relay";
}

// Completes t from the route, the target's raw kind, its state and its receipt stage; gives the
// route label.
std::string ApplyRouteOutcome(audit::TargetRecord& t, std::string_view route,
                              std::string_view raw_kind, std::string_view state,
                              std::string_view receipt) {
  std::string outcome;
  if (receipt == "remote_received" || receipt == "remote_discarded") {
    outcome = std::string(receipt);
  } else if (receipt == "relay_stored") {
    t.RelayOutcome = "relay_stored";
    return "relay";
  } else if (receipt == "local_written") {
    outcome = route == "relay" ? "attempted" : "local_written";
  } else if (state == "failed") {
    outcome = "failed";
  } else if (state == "superseded") {
    outcome = "cancelled";
  }
  if (route == "relay") {
    t.RelayOutcome = outcome;
    return "relay";
  }
  if (route == "lan_direct") return "lan_direct";
  t.P2POutcome = outcome;
  if (t.TargetID.empty()) return {};
  return raw_kind == "group" ? "channel" : "p2p";
}

}  // namespace

void Trail::RecordOpRegistered(const AuditIds& ids, std::string_view operation_id,
                               const SubmitRequest& req,
                               const std::vector<AuditTargetKey>& targets) {
  if (ids.trace_id.empty() || ids.attempt_id.empty()) return;
  const int64_t now = Now();
  const std::string trigger = TriggerOf(req);
  audit::AttemptRecord a;
  a.AttemptID = ids.attempt_id;
  a.OperationID = std::string(operation_id);
  a.Trigger = trigger;
  a.Disposition = "queued";
  a.InFlight = true;
  a.StartedMs = now;
  rec_->UpsertAttempt(ids.trace_id, std::move(a));
  for (const AuditTargetKey& k : targets) {
    const TargetOf d = Derive(k.kind, k.id, k.provider_owned_id);
    if (d.id.empty()) continue;
    rec_->UpsertTarget(ids.trace_id, ids.attempt_id, TargetRow(d, k.backend, "queued", now));
  }
  audit::StepRecord s = NewStep("sync", "sync.attempt_started", "in_flight", now);
  s.AttemptID = ids.attempt_id;
  s.OperationID = std::string(operation_id);
  audit::StepMeta m;
  m.Trigger = trigger;
  m.TargetCount = static_cast<int64_t>(targets.size());
  s.Meta = std::move(m);
  Step(ids.trace_id, std::move(s));
  Update(ids.trace_id, [&](audit::TraceUpdate& u) {
    u.StageSync = "pending";
    u.Impact = "pending";
    u.UpdatedMs = now;
  });
}

std::string Trail::RecordTargetRoute(const TargetAudit& in) {
  if (in.ids.trace_id.empty() || in.ids.attempt_id.empty() || in.route.empty()) return {};
  const TargetOf d = Derive(in.key.kind, in.key.id, in.key.provider_owned_id);
  const int64_t now = Now();
  audit::TargetRecord t = TargetRow(d, in.key.backend, "sending", now);
  std::string label;
  if (in.route == "p2p") {
    t.P2POutcome = "attempted";
    label = "p2p";
  } else if (in.route == "relay") {
    t.RelayOutcome = "attempted";
    label = "relay";
  } else if (in.route == "hybrid") {
    t.P2POutcome = "attempted";
    t.RelayOutcome = "attempted";
    label = "p2p";
  } else if (in.route == "lan_direct") {
    label = "lan_direct";
  } else {
    return {};
  }
  std::string path;
  if (label == "p2p" && d.kind == "device") path = PeerTransportPath(in.key.backend, d.id);
  audit::StepRecord s = TargetStep("sync.target_route", "in_flight", now, d, in.ids.attempt_id);
  audit::StepMeta m = TargetMeta(d, in.key.backend, label, path);
  m.RouteOutcome = "attempted";
  s.Meta = std::move(m);
  if (!t.TargetID.empty()) rec_->UpsertTarget(in.ids.trace_id, in.ids.attempt_id, std::move(t));
  Step(in.ids.trace_id, std::move(s));
  return path;
}

void Trail::RecordTargetProgress(const TargetAudit& in) {
  if (in.ids.trace_id.empty() || in.ids.attempt_id.empty() || in.receipt_stage.empty()) return;
  const TargetOf d = Derive(in.key.kind, in.key.id, in.key.provider_owned_id);
  if (d.id.empty()) return;
  audit::TargetRecord t = TargetRow(d, in.key.backend, "sending", Now());
  t.ReceiptStage = KnownReceipt(in.receipt_stage) ? in.receipt_stage : std::string();
  ApplyRouteOutcome(t, in.route, in.key.kind, "", t.ReceiptStage);
  rec_->UpsertTarget(in.ids.trace_id, in.ids.attempt_id, std::move(t));
}

void Trail::RecordTargetFinal(const TargetAudit& in) {
  if (in.ids.trace_id.empty() || in.ids.attempt_id.empty() || in.status == nullptr) return;
  const TargetStatus& st = *in.status;
  const int64_t now = Now();
  const TargetOf d = Derive(in.key.kind, in.key.id, in.key.provider_owned_id);
  std::string receipt = KnownReceipt(st.receipt_stage) ? st.receipt_stage : std::string();
  std::string step_status = "ok";
  std::string target_status = "sent";
  std::string reason;
  if (st.state == "sent") {
    if (receipt == "relay_stored") {
      step_status = "pending";
      reason = "relay_unconfirmed";
    }
  } else if (st.state == "failed") {
    step_status = "failed";
    target_status = "failed";
    reason = st.error ? ReasonForCode(st.error->code) : "transport_error";
  } else if (st.state == "discarded") {
    step_status = "blocked";
    reason =
        st.error && st.error->code == codes::kLimitExceeded ? "size_limit" : "remote_discarded";
    receipt = "remote_discarded";
  } else if (st.state == "superseded") {
    step_status = "skipped";
    target_status = "cancelled";
    reason = "cancelled";
  } else if (st.state == "interrupted") {
    // The send stopped before the target finished: a failure of its own kind.
    step_status = "failed";
    target_status = "interrupted";
    reason = "interrupted";
  }
  audit::TargetRecord t = TargetRow(d, st.backend_id, target_status, now);
  t.ReceiptStage = receipt;
  t.ReasonCode = reason;
  const std::string label =
      ApplyRouteOutcome(t, st.transport_route, st.target_kind, st.state, receipt);
  std::string path;
  if (label == "p2p" && in.key.kind == "device") {
    path = PeerTransportPath(in.key.backend, in.key.id);
    if (!KnownPath(path) && KnownPath(in.remembered_path)) path = in.remembered_path;
  }
  audit::StepRecord s = TargetStep("sync.target_result", step_status, now, d, in.ids.attempt_id);
  s.OperationID = in.operation_id;
  s.ReasonCode = reason;
  audit::StepMeta m = TargetMeta(d, st.backend_id, label, path);
  m.ReceiptStage = receipt;
  s.Meta = std::move(m);
  if (!t.TargetID.empty()) rec_->UpsertTarget(in.ids.trace_id, in.ids.attempt_id, std::move(t));
  Step(in.ids.trace_id, std::move(s));
}

void Trail::RecordOpFinished(const AuditIds& ids, const Operation& op) {
  if (ids.trace_id.empty() || ids.attempt_id.empty()) return;
  const int64_t now = Now();
  int64_t failed = 0, confirmed = 0, relay_stored = 0;
  for (const TargetStatus& t : op.targets) {
    // An interrupted target is recorded as failed, and counts as one.
    if (t.state == "failed" || t.state == "interrupted") {
      ++failed;
    } else if (t.receipt_stage == "remote_received" || t.receipt_stage == "remote_discarded") {
      ++confirmed;
    } else if (t.receipt_stage == "relay_stored") {
      ++relay_stored;
    }
  }
  const auto n = static_cast<int64_t>(op.targets.size());
  std::string status, stage, impact;
  if (n > 0 && failed == n) {
    status = stage = impact = "failed";
  } else if (failed > 0) {
    status = "failed";
    stage = impact = "partial";
  } else if (relay_stored == 0) {
    status = stage = "ok";
    impact = "synced";
  } else if (confirmed > 0) {
    status = stage = "pending";
    impact = "partial";
  } else {
    status = stage = impact = "pending";
  }
  audit::AttemptRecord a;
  a.AttemptID = ids.attempt_id;
  a.OperationID = op.id;
  a.Disposition = op.outcome;
  a.FinishedMs = now;
  a.InFlight = false;
  rec_->UpsertAttempt(ids.trace_id, std::move(a));
  audit::StepRecord s = NewStep("sync", "sync.attempt_finished", status, now);
  s.DurationMs = std::max<int64_t>(0, now - op.created_at_ms);
  s.AttemptID = ids.attempt_id;
  s.OperationID = op.id;
  audit::StepMeta m;
  m.ConfirmedCount = confirmed;
  m.RelayStoredCount = relay_stored;
  m.FailedCount = failed;
  s.Meta = std::move(m);
  Step(ids.trace_id, std::move(s));
  Update(ids.trace_id, [&](audit::TraceUpdate& u) {
    u.StageSync = stage;
    u.Impact = impact;
    u.UpdatedMs = now;
  });
}

void Trail::RecordReceiveRejected(const ReceiveRejectAudit& r) {
  const int64_t g = rec_->Generation();
  if (g == 0) return;
  const int64_t now = Now();
  NewRef ref = NewTraceRef(g);
  if (ref.ref.empty()) return;
  const ContentSummary content{r.content_type, r.size_bytes, r.file_count};
  audit::TraceSummary t = NewTrace(g, std::move(ref.trace_id), "remote", "receive", now);
  SetContent(t, content);
  t.Impact = "blocked";
  t.PrimaryReason = r.reason;
  t.Stages = {"blocked", "skipped", "skipped", "skipped", "unavailable", "terminated"};
  audit::StepRecord s = NewStep("capture", "receive.rejected", "blocked", now, r.reason);
  s.ActorID = r.peer_id;
  audit::StepMeta m;
  m.BackendID = r.backend;
  SetContent(m, content);
  s.Meta = std::move(m);
  rec_->UpsertTrace(std::move(t));
  Step(ref.ref, std::move(s));
}

std::string Trail::RecordReceive(const ReceiveAudit& r) {
  const auto g = static_cast<int64_t>(r.generation);
  if (g == 0 || g != rec_->Generation()) return {};
  const int64_t now = Now();
  NewRef created = NewTraceRef(g);
  const std::string ref = created.ref;
  if (ref.empty()) return {};
  const std::string_view origin = r.ephemeral || !r.channel.empty() ? "external" : "remote";
  audit::TraceSummary t =
      NewTrace(g, std::move(created.trace_id), origin, r.ephemeral ? "transfer" : "receive", now);
  t.HistoryID = r.history_id;
  if (r.source_app) {
    t.SourceAppID = r.source_app->identifier;
    t.SourceAppPlatform = r.source_app->platform;
  }
  const ContentSummary sum = SummarizeContent(r.c);
  SetContent(t, sum);
  t.Impact = "received";
  t.Stages = {"ok", "unavailable", "unavailable", "skipped", "unavailable", "active"};
  audit::StepRecord s = NewStep("capture", "receive.admitted", "ok", now);
  s.DurationMs = r.started_ms > 0 ? std::max<int64_t>(0, now - r.started_ms) : 0;
  s.ActorID = r.source.empty() ? r.channel : r.source;
  audit::StepMeta m;
  m.BackendID = r.backend;
  SetContent(m, sum);
  if (r.transfer) {
    audit::ReceiveTransfer x;
    x.Route = r.transfer->route;
    x.DeliveryMode = r.transfer->delivery_mode;
    auto path = [](const std::optional<ReceivePathAudit>& p) -> std::optional<audit::ReceivePath> {
      if (!p) return std::nullopt;
      return audit::ReceivePath{p->chunks, p->bytes, p->duration_ms, p->transport_path};
    };
    x.P2P = path(r.transfer->p2p);
    x.Relay = path(r.transfer->relay);
    m.ReceiveTransfer = std::move(x);
  }
  s.Meta = std::move(m);
  rec_->UpsertTrace(std::move(t));
  Step(ref, std::move(s));

  const std::string primary = RecordProcessing(ref, r.processing);
  if (r.commit_error || r.processing.persist) {
    RecordCommit(ref, r.history_id, r.processing.persist, r.commit_error, primary);
    if (!r.commit_error) {
      Update(ref, [&](audit::TraceUpdate& u) { u.Impact = "received"; });
    }
  } else {
    Step(ref, NewStep("commit", "commit.skipped", "skipped", 0, "not_persisted"));
    Update(ref, [&](audit::TraceUpdate& u) { u.StageCommit = "skipped"; });
  }
  return ref;
}

}  // namespace zuvi::engine::audittrail
