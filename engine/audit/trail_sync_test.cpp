// Sends, receives, use, actions, system events and removals, read back through the public model.
#include <gtest/gtest.h>

#include "engine/audit/trail.h"
#include "engine/audit/trail_test_util.h"
#include "engine/submit/operations.h"

namespace zuvi::engine::audittrail {
namespace {

using testing::TrailTest;
using Strings = std::vector<std::string>;

TargetStatus Target(std::string id, std::string state, std::string route = "p2p",
                    std::string receipt = "", std::string kind = "device") {
  TargetStatus t;
  t.backend_id = "b.peer";
  t.target_kind = std::move(kind);
  t.target_id = std::move(id);
  t.state = std::move(state);
  t.transport_route = std::move(route);
  t.receipt_stage = std::move(receipt);
  return t;
}

AuditTargetKey Key(std::string id, std::string kind = "device") {
  return AuditTargetKey{"b.peer", std::move(kind), std::move(id), false};
}

class TrailSyncTest : public TrailTest {
 protected:
  AuditIds Started(const SubmitRequest& req) {
    return T().StartSubmission(Gen(), Text().get(), req);
  }
  TargetAudit For(const AuditIds& ids, AuditTargetKey key, std::string route = "") {
    TargetAudit t;
    t.ids = ids;
    t.operation_id = "op1";
    t.key = std::move(key);
    t.route = std::move(route);
    return t;
  }
  SubmitRequest req_ = [] {
    SubmitRequest r;
    r.origin = "clipboard";
    return r;
  }();
};

TEST_F(TrailSyncTest, AClipsLifeFromCaptureToUse) {
  // Captured, processed, stored and sent to one device.
  const AuditIds ids = Started(req_);
  ProcessingAudit p;
  T().RecordProcessing(ids.trace_id, p);
  T().RecordCommit(ids.trace_id, "h1", true, std::nullopt, "");
  T().RecordOpRegistered(ids, "op1", req_, {Key("d1")});
  EXPECT_EQ(T().RecordTargetRoute(For(ids, Key("d1"), "p2p")), "");
  TargetAudit progress = For(ids, Key("d1"), "p2p");
  progress.receipt_stage = "local_written";
  T().RecordTargetProgress(progress);
  TargetStatus sent = Target("d1", "sent", "p2p", "remote_received");
  TargetAudit final_t = For(ids, Key("d1"));
  final_t.status = &sent;
  T().RecordTargetFinal(final_t);
  Operation op;
  op.id = "op1";
  op.outcome = "sent";
  op.created_at_ms = clock_.Now() - 40;
  op.targets = {sent};
  T().RecordOpFinished(ids, op);
  // Used from the history.
  ApplyAuditStart a;
  a.history_trace = T().HistoryTrace(Gen(), "h1", nullptr);
  a.started_ms = clock_.Now();
  const AuditIds use = T().BeginApply(a);
  ASSERT_TRUE(use.attempt_id.starts_with("use_"));
  clock_.Advance(8);
  ApplyAuditFinish f;
  f.ids = use;
  f.started_ms = a.started_ms;
  f.now_ms = clock_.Now();
  f.outcome = "applied";
  T().FinishApply(f);
  // And finally deleted.
  T().HistoryRemoval(T().HistoryTrace(Gen(), "h1", nullptr), "");

  const AuditTraceDetail d = Detail(ids.trace_id);
  EXPECT_EQ(d.Trace.HistoryID, "h1");
  EXPECT_EQ(Stages(d.Trace.Stages), "ok ok ok ok ok deleted");
  EXPECT_EQ(d.Trace.Impact, "synced");
  EXPECT_EQ(Types(d), (Strings{"capture.admitted:ok", "commit.stored:ok",
                               "sync.attempt_started:ok", "sync.target_route:ok",
                               "sync.target_result:ok", "sync.attempt_finished:ok",
                               "use.apply_requested:ok", "use.applied:ok",
                               "end.history_deleted:ok"}));
  EXPECT_EQ(d.Steps[7].DurationMs, 8);
  ASSERT_EQ(d.Attempts.size(), 1u);
  EXPECT_EQ(d.Attempts[0].Disposition, "sent");
  EXPECT_FALSE(d.Attempts[0].InFlight);
  ASSERT_EQ(d.Attempts[0].Targets.size(), 1u);
  const audit::TargetRecord& t = d.Attempts[0].Targets[0];
  EXPECT_EQ(t.Status, "sent");
  EXPECT_EQ(t.ReceiptStage, "remote_received");
  EXPECT_EQ(t.P2POutcome, "remote_received");
  EXPECT_EQ(d.Trace.TargetIDs, Strings{"d1"});

  // The device receives it: a trace of its own that the apply continues.
  ReceiveAudit r;
  r.generation = Gen();
  r.source = "d0";
  r.backend = "b.peer";
  auto c = Text(3);
  r.c = c.get();
  r.started_ms = clock_.Now() - 5;
  r.transfer = ReceiveTransferAudit{"lan_direct", "live", std::nullopt, std::nullopt};
  r.processing.persist = false;
  const std::string rref = T().RecordReceive(r);
  ASSERT_FALSE(rref.empty());
  ApplyAuditStart ra;
  ra.own_trace_id = rref;
  ra.own_generation = Gen();
  const AuditIds ruse = T().BeginApply(ra);
  EXPECT_EQ(ruse.trace_id, rref);
  const AuditTraceDetail rd = Detail(rref);
  EXPECT_EQ(rd.Trace.Origin, "remote");
  EXPECT_EQ(rd.Trace.EntryType, "receive");
  EXPECT_EQ(Types(rd), (Strings{"receive.admitted:ok", "commit.skipped:skipped",
                                "use.apply_requested:in_flight"}));
  EXPECT_EQ(rd.Steps[0].ActorID, "d0");
  EXPECT_EQ(rd.Steps[0].DurationMs, 5);
  ASSERT_TRUE(rd.Steps[0].Meta && rd.Steps[0].Meta->ReceiveTransfer);
  EXPECT_EQ(rd.Steps[0].Meta->ReceiveTransfer->Route, "lan_direct");
  EXPECT_EQ(rd.Steps[1].ReasonCode, "not_persisted");
  EXPECT_EQ(Stages(rd.Trace.Stages), "ok blocked skipped skipped pending active");
}

TEST_F(TrailSyncTest, RoutesAndTargetKinds) {
  struct Case {
    std::string name;
    AuditTargetKey key;
    std::string route;
    bool step;
    std::string label;
    std::string kind;
    std::string p2p;
    std::string relay;
  };
  const Case cases[] = {
      {"p2p", Key("d1"), "p2p", true, "p2p", "device", "attempted", ""},
      {"relay", Key("d1"), "relay", true, "relay", "device", "", "attempted"},
      {"hybrid", Key("d1"), "hybrid", true, "p2p", "device", "attempted", "attempted"},
      {"lan", Key("d1"), "lan_direct", true, "lan_direct", "device", "", ""},
      {"unknown route", Key("d1"), "carrier_pigeon", false, "", "", "", ""},
      {"group", Key("g1", "group"), "p2p", true, "p2p", "channel", "attempted", ""},
      {"repository", Key("r1", "repository"), "p2p", true, "p2p", "repository", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditIds ids = Started(req_);
    T().RecordOpRegistered(ids, "op1", req_, {c.key});
    EXPECT_EQ(T().RecordTargetRoute(For(ids, c.key, c.route)), "");
    const AuditTraceDetail d = Detail(ids.trace_id);
    ASSERT_EQ(d.Steps.size(), c.step ? 3u : 2u);
    ASSERT_TRUE(d.Steps[1].Meta);
    EXPECT_EQ(d.Steps[1].Meta->TargetCount, 1);
    if (!c.step) continue;
    const audit::StepRecord& s = d.Steps[2];
    EXPECT_EQ(s.Type, "sync.target_route");
    EXPECT_EQ(s.Meta->Route, c.label);
    EXPECT_EQ(s.Meta->TargetKind, c.kind);
    const bool has_id = c.kind != "repository";
    EXPECT_EQ(s.ActorID, has_id ? c.key.id : "");
    ASSERT_EQ(d.Attempts.size(), 1u);
    ASSERT_EQ(d.Attempts[0].Targets.size(), has_id ? 1u : 0u);
    if (!has_id) continue;
    EXPECT_EQ(d.Attempts[0].Targets[0].TargetKind, c.kind);
    EXPECT_EQ(d.Attempts[0].Targets[0].P2POutcome, c.p2p);
    EXPECT_EQ(d.Attempts[0].Targets[0].RelayOutcome, c.relay);
  }
}

TEST_F(TrailSyncTest, FinalTargetStates) {
  struct Case {
    std::string name;
    TargetStatus st;
    std::optional<Error> err;
    std::string step;
    std::string target;
    std::string reason;
    std::string receipt;
    std::string label;
  };
  const Case cases[] = {
      {"sent", Target("d1", "sent", "p2p", "remote_received"), std::nullopt, "ok", "sent", "",
       "remote_received", "p2p"},
      {"relay stored", Target("d1", "sent", "relay", "relay_stored"), std::nullopt, "pending",
       "sent", "relay_unconfirmed", "relay_stored", "relay"},
      {"failed", Target("d1", "failed"), Error{"unavailable", "x"}, "failed", "failed",
       "transport_error", "", "p2p"},
      {"failed without error", Target("d1", "failed"), std::nullopt, "failed", "failed",
       "transport_error", "", "p2p"},
      {"discarded too large", Target("d1", "discarded"), Error{"limit_exceeded", "x"}, "blocked",
       "sent", "size_limit", "remote_discarded", "p2p"},
      {"discarded", Target("d1", "discarded"), std::nullopt, "blocked", "sent",
       "remote_discarded", "remote_discarded", "p2p"},
      {"superseded", Target("d1", "superseded"), std::nullopt, "skipped", "cancelled",
       "cancelled", "", "p2p"},
      {"interrupted", Target("d1", "interrupted"), std::nullopt, "failed", "interrupted",
       "interrupted", "", "p2p"},
      {"group", Target("g1", "sent", "p2p", "", "group"), std::nullopt, "ok", "sent", "", "",
       "channel"},
      {"group over the relay", Target("g1", "sent", "relay", "", "group"), std::nullopt, "ok",
       "sent", "", "", "relay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditIds ids = Started(req_);
    TargetStatus st = c.st;
    st.error = c.err;
    TargetAudit t = For(ids, Key(st.target_id, st.target_kind));
    T().RecordOpRegistered(ids, "op1", req_, {t.key});
    t.status = &st;
    T().RecordTargetFinal(t);
    const AuditTraceDetail d = Detail(ids.trace_id);
    ASSERT_EQ(d.Steps.size(), 3u);
    const audit::StepRecord& s = d.Steps[2];
    EXPECT_EQ(s.Type, "sync.target_result");
    EXPECT_EQ(s.Status, c.step);
    EXPECT_EQ(s.ReasonCode, c.reason);
    EXPECT_EQ(s.OperationID, "op1");
    EXPECT_EQ(s.Meta->Route, c.label);
    EXPECT_EQ(s.Meta->ReceiptStage, c.receipt);
    ASSERT_EQ(d.Attempts.size(), 1u);
    ASSERT_EQ(d.Attempts[0].Targets.size(), 1u);
    EXPECT_EQ(d.Attempts[0].Targets[0].Status, c.target);
  }
}

TEST_F(TrailSyncTest, TheRememberedPathFillsAnUnknownOne) {
  const AuditIds ids = Started(req_);
  TargetStatus st = Target("d1", "sent");
  TargetAudit t = For(ids, Key("d1"));
  t.status = &st;
  t.remembered_path = "derp";
  T().RecordTargetFinal(t);
  EXPECT_EQ(Detail(ids.trace_id).Steps[1].Meta->TransportPath, "derp");
}

TEST_F(TrailSyncTest, OperationResults) {
  struct Case {
    std::string name;
    std::vector<TargetStatus> targets;
    std::string step;
    std::string sync;
    std::string impact;
  };
  const Case cases[] = {
      {"no targets", {}, "ok", "ok", "synced"},
      {"all failed", {Target("d1", "failed"), Target("d2", "failed")}, "failed", "failed",
       "failed"},
      {"some failed", {Target("d1", "failed"), Target("d2", "sent")}, "failed", "partial",
       "partial"},
      {"interrupted", {Target("d1", "interrupted")}, "failed", "failed", "failed"},
      {"one interrupted",
       {Target("d1", "interrupted"), Target("d2", "sent", "p2p", "remote_received")},
       "failed", "partial", "partial"},
      {"relay stored only", {Target("d1", "sent", "relay", "relay_stored")}, "pending",
       "pending", "pending"},
      {"relay stored and confirmed",
       {Target("d1", "sent", "relay", "relay_stored"),
        Target("d2", "sent", "p2p", "remote_received")},
       "pending", "pending", "partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditIds ids = Started(req_);
    Operation op;
    op.id = "op9";
    op.outcome = "done";
    op.created_at_ms = clock_.Now() + 100;  // a negative duration is 0
    op.targets = c.targets;
    T().RecordOpFinished(ids, op);
    const AuditTraceDetail d = Detail(ids.trace_id);
    const audit::StepRecord& s = d.Steps.back();
    EXPECT_EQ(s.Type, "sync.attempt_finished");
    EXPECT_EQ(s.Status, c.step);
    EXPECT_EQ(s.DurationMs, 0);
    EXPECT_EQ(d.Trace.Stages.Sync, c.sync);
    EXPECT_EQ(d.Trace.Impact, c.impact);
  }
}

TEST_F(TrailSyncTest, ReceivesAndRefusals) {
  // Ephemeral and channel receives, and one admitted before a clear.
  ReceiveAudit r;
  r.generation = Gen();
  r.ephemeral = true;
  r.channel = "ch1";
  r.processing.persist = true;
  r.history_id = "h5";
  const std::string eph = T().RecordReceive(r);
  const AuditTraceDetail e = Detail(eph);
  EXPECT_EQ(e.Trace.Origin, "external");
  EXPECT_EQ(e.Trace.EntryType, "transfer");
  EXPECT_EQ(e.Trace.Impact, "received");
  EXPECT_EQ(e.Steps[0].ActorID, "ch1");
  EXPECT_EQ(Types(e), (Strings{"receive.admitted:ok", "commit.stored:ok"}));

  ReceiveRejectAudit rej{"d2", "b.peer", "files", 1 << 30, 3, "size_limit"};
  T().RecordReceiveRejected(rej);

  ReceiveAudit stale = r;
  ASSERT_TRUE(T().Clear(ctx_));
  EXPECT_EQ(T().RecordReceive(stale), "");
  T().RecordReceiveRejected(rej);
  const auto all = All();
  ASSERT_EQ(all.size(), 2u);  // the receipt and the refusal after the clear
  const auto& refused = all[0].EntryType == "receive" ? all[0] : all[1];
  EXPECT_EQ(refused.Impact, "blocked");
  EXPECT_EQ(refused.PrimaryReason, "size_limit");
  EXPECT_EQ(refused.ItemCount, 3);
  EXPECT_EQ(Stages(refused.Stages), "blocked skipped skipped skipped unavailable terminated");
}

TEST_F(TrailSyncTest, ApplyOutcomes) {
  struct Case {
    std::string name;
    bool dead;
    std::string outcome;
    std::string code;
    std::string type;
    std::string status;
    std::string reason;
  };
  const Case cases[] = {
      {"applied", false, "applied", "", "use.applied", "ok", ""},
      {"failed internally", false, "failed", "internal", "use.apply_failed", "failed", "unknown"},
      {"conflict", false, "failed", "conflict", "use.apply_failed", "failed",
       "clipboard_conflict"},
      {"permission", false, "failed", "permission_denied", "use.apply_failed", "failed",
       "clipboard_permission"},
      {"timed out", false, "failed", "timeout", "use.apply_failed", "failed", "timeout"},
      {"deferred", false, "deferred", "", "use.apply_deferred", "skipped", ""},
      {"killed", true, "failed", "cancelled", "use.apply_invalidated", "unknown", "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyAuditStart a;
    a.from_channel = true;
    a.started_ms = clock_.Now();
    auto content = Text(2);
    a.c = content.get();
    const AuditIds ids = T().BeginApply(a);
    ApplyAuditFinish f;
    f.ids = ids;
    f.dead = c.dead;
    f.outcome = c.outcome;
    f.error_code = c.code;
    f.started_ms = a.started_ms;
    T().FinishApply(f);
    const AuditTraceDetail d = Detail(ids.trace_id);
    EXPECT_EQ(d.Trace.Origin, "external");
    EXPECT_EQ(d.Trace.EntryType, "apply");
    ASSERT_EQ(d.Steps.size(), 2u);
    EXPECT_EQ(d.Steps[1].Type, c.type);
    EXPECT_EQ(d.Steps[1].Status, c.status);
    EXPECT_EQ(d.Steps[1].ReasonCode, c.reason);
    EXPECT_EQ(d.Trace.Stages.Use, c.status);
  }
}

TEST_F(TrailSyncTest, ActionsOnTheSourceItemsTrace) {
  const ActionRun run{"p.tools", "upper", false, "h1"};
  ActionAuditRecord rec;
  rec.generation = Gen();
  rec.admitted_ms = clock_.Now();
  rec.trace_id = T().HistoryTrace(Gen(), "h1", Text().get());
  T().InvokeAction(rec, run);
  EXPECT_TRUE(rec.invoked);
  clock_.Advance(20);
  ActionAuditFinish f;
  f.generation = rec.generation;
  f.admitted_ms = rec.admitted_ms;
  f.trace_id = rec.trace_id;
  f.attempt_id = rec.attempt_id;
  f.invoked = true;
  f.plugin_id = run.plugin_id;
  f.action_id = run.action_id;
  const AuditIds child = T().StartSubmission(Gen(), Text().get(), [] {
    SubmitRequest r;
    r.action = std::make_shared<ActionRun>();
    return r;
  }());
  f.child_trace_id = child.trace_id;
  T().FinishAction(f);
  T().SetParentTrace(child.trace_id, rec.trace_id);
  const AuditTraceDetail d = HistoryDetail("h1");
  EXPECT_EQ(Types(d), (Strings{"use.action_invoked:ok", "use.action_finished:ok"}));
  const audit::StepRecord& s = d.Steps[1];
  EXPECT_EQ(s.DurationMs, 20);
  EXPECT_EQ(s.AttemptID, rec.attempt_id);
  EXPECT_EQ(s.Meta->ActionKey, "p.tools/upper");
  EXPECT_EQ(s.Meta->ExternalEffect, "unknown");
  EXPECT_EQ(s.Meta->ChildTraceID, IdOf(child.trace_id));
  EXPECT_EQ(d.ChildTraceIDs, Strings{IdOf(child.trace_id)});
  const AuditTraceDetail c = Detail(child.trace_id);
  EXPECT_EQ(c.Trace.ParentTraceID, d.Trace.TraceID);
  EXPECT_TRUE(c.ParentTraceAvailable);

  // A source that failed to load: a trace of its own, never invoked.
  ActionAuditFinish lost;
  lost.generation = Gen();
  lost.plugin_id = "p.tools";
  lost.action_id = "upper";
  lost.error = Error{"not_found", "gone"};
  T().FinishAction(lost);
  AuditListQuery q;
  q.origin = "action";
  q.kind = "copy";
  q.impact = "failed";
  const auto failed = All(q);
  ASSERT_EQ(failed.size(), 1u);
  const AuditTraceDetail fd = Detail(failed[0].TraceID);
  ASSERT_EQ(fd.Steps.size(), 1u);
  EXPECT_EQ(fd.Steps[0].AttemptID, "");
  EXPECT_EQ(fd.Steps[0].Meta->ExternalEffect, "none");
  EXPECT_EQ(Stages(fd.Trace.Stages), "unavailable unavailable unavailable unavailable failed terminated");
}

TEST_F(TrailSyncTest, SystemEventsAndExpiry) {
  SystemAuditEvent bind;
  bind.kind = "trust.binding_authorized";
  bind.actor_id = "d1";
  bind.target_id = "d1";
  bind.target_kind = "device";
  bind.binding_id = "bd1";
  bind.backend_id = "b.peer";
  T().RecordSystem(Gen(), bind);
  T().RecordSystem(0, bind);
  ASSERT_FALSE(T().HistoryTrace(Gen(), "h1", nullptr).empty());
  T().ExpiredHistory(Gen(), {"h1"});
  T().ExpiredHistory(Gen(), {});

  AuditListQuery by_device;
  by_device.target_id = "d1";
  const auto about = All(by_device);
  ASSERT_EQ(about.size(), 1u);
  const AuditTraceDetail b = Detail(about[0].TraceID);
  EXPECT_EQ(b.Trace.Kind, "system");
  EXPECT_EQ(b.Trace.Impact, "system");
  EXPECT_EQ(b.Steps[0].Meta->BindingID, "bd1");

  AuditListQuery cleanups;
  cleanups.kind = "system";
  cleanups.reason_code = "history_retention";
  const auto swept = All(cleanups);
  ASSERT_EQ(swept.size(), 1u);  // none for the empty run
  EXPECT_EQ(Detail(swept[0].TraceID).Steps[0].Meta->RemovedCount, 1);
  const AuditTraceDetail h = HistoryDetail("h1");
  EXPECT_EQ(h.Trace.Stages.End, "expired");
  EXPECT_EQ(Types(h), Strings{"end.history_expired:ok"});
}

}  // namespace
}  // namespace zuvi::engine::audittrail
