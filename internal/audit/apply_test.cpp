// The audit file: schema, restart recovery, settings, size, and the merge rules of the applier.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "internal/audit/db_file.h"
#include "internal/audit/test_util.h"

namespace zuvi::audit {
namespace {

using testing::Step;
using testing::TempDir;
using testing::Trace;

class AuditFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/a.sqlite";
    auto s = Store::Open(path_, 128, 2048, 1000);
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
  }

  void Apply(const WriteOp& op) {
    auto st = store_->write_db().WithTx(
        ctx_, [&](sqldb::Tx& tx) { return store_->ApplyOpTx(ctx_, tx, op); });
    ASSERT_TRUE(st) << st.error().message();
  }
  void ApplyTrace(TraceSummary t) {
    WriteOp op;
    op.kind = OpKind::kUpsertTrace;
    op.generation = 1;
    op.trace = std::move(t);
    Apply(op);
  }
  void ApplyStep(const std::string& trace, StepRecord s) {
    WriteOp op;
    op.kind = OpKind::kAppendStep;
    op.step.TraceID = trace;
    op.step.Step = std::move(s);
    Apply(op);
  }
  void ApplyAttempt(const std::string& trace, AttemptRecord a) {
    WriteOp op;
    op.kind = OpKind::kUpsertAttempt;
    op.attempt.TraceID = trace;
    op.attempt.Attempt = std::move(a);
    Apply(op);
  }
  void ApplyTarget(const std::string& trace, const std::string& attempt, TargetRecord t) {
    WriteOp op;
    op.kind = OpKind::kUpsertTarget;
    op.target.TraceID = trace;
    op.target.AttemptID = attempt;
    op.target.Target = std::move(t);
    Apply(op);
  }
  TraceDetail Get(const std::string& id) {
    auto d = store_->GetTrace(ctx_, store_->read_db(), id);
    EXPECT_TRUE(d && *d) << id;
    return d && *d ? **d : TraceDetail{};
  }
  std::string Text(const sqldb::Sql& q, const std::string& arg) {
    auto v = store_->read_db().QueryText(ctx_, q, arg);
    return v ? *v : "<" + v.error().message() + ">";
  }
  void Reopen(int64_t now) {
    ASSERT_TRUE(store_->Close());
    auto s = Store::Open(path_, 128, 2048, now);
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
  }

  base::Context ctx_ = base::Context::Background();
  TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> store_;
};

TEST_F(AuditFileTest, FreshFileHasGenerationOneAndDefaultRetention) {
  auto s = store_->Settings(ctx_, 5);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, 1);
  EXPECT_EQ(s->second, 5);
  ApplyTrace(Trace("t1", 10));
  Reopen(2000);
  EXPECT_EQ(Get("t1").Trace.UpdatedMs, 10);  // clean reopen: recovery changes nothing
}

TEST_F(AuditFileTest, SettingsValidateStoredValues) {
  struct Case {
    const char* generation;
    const char* days;  // nullptr: no row
    bool ok;
    int64_t retention;
  };
  const Case cases[] = {{"1", nullptr, true, 5},
                        {"2", "7", true, 7 * kDayMs},
                        {"2", "90", true, 90 * kDayMs},
                        {"2", "14", false, 0},
                        {"0", nullptr, false, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->write_db().Exec(ctx_, "UPDATE audit_meta SET v = ? WHERE k = 'generation'",
                                        c.generation));
    ASSERT_TRUE(store_->write_db().Exec(ctx_, "DELETE FROM audit_meta WHERE k = 'retention_days'"));
    if (c.days) {
      ASSERT_TRUE(store_->write_db().Exec(
          ctx_, "INSERT INTO audit_meta(k, v) VALUES ('retention_days', ?)", c.days));
    }
    auto s = store_->Settings(ctx_, 5);
    EXPECT_EQ(s.has_value(), c.ok) << c.generation << "/" << (c.days ? c.days : "-");
    if (s && c.ok) {
      EXPECT_EQ(s->second, c.retention);
    }
  }
}

TEST_F(AuditFileTest, RestartRecoveryEndsInFlightWork) {
  ApplyTrace(Trace("t1", 10));
  TraceSummary done = Trace("t2", 10);
  done.Stages.Use = "pending";
  ApplyTrace(done);
  ApplyTrace(Trace("t3", 10));
  ASSERT_TRUE(store_->write_db().Exec(
      ctx_,
      "UPDATE audit_traces SET incomplete = 1, incomplete_reason = 'step_limit', "
      "updated_ms = 5000 WHERE trace_id = 't3'"));
  AttemptRecord a;
  a.AttemptID = "a1";
  a.Disposition = "queued";
  a.StartedMs = 20;
  a.InFlight = true;
  ApplyAttempt("t1", a);
  TargetRecord sending;
  sending.TargetID = "dev1";
  sending.BackendID = "p2p";
  sending.Status = "sending";
  sending.UpdatedMs = 20;
  ApplyTarget("t1", "a1", sending);
  TargetRecord failed = sending;
  failed.TargetID = "dev2";
  failed.Status = "failed";
  ApplyTarget("t1", "a1", failed);
  StepRecord inflight = Step("sync.attempt_started", 20);
  inflight.Status = "in_flight";
  ApplyStep("t3", inflight);

  Reopen(3000);
  TraceDetail d = Get("t1");
  ASSERT_EQ(d.Attempts.size(), 1u);
  const AttemptRecord& got = d.Attempts[0];
  EXPECT_FALSE(got.InFlight);
  EXPECT_EQ(got.Disposition, "unknown");
  EXPECT_EQ(got.ReasonCode, "service_restart");
  EXPECT_EQ(got.FinishedMs, 3000);
  ASSERT_EQ(got.Targets.size(), 2u);
  EXPECT_EQ(got.Targets[0].Status, "unknown");
  EXPECT_EQ(got.Targets[0].UpdatedMs, 3000);
  EXPECT_EQ(got.Targets[1].Status, "failed");
  EXPECT_TRUE(d.Trace.Incomplete);
  EXPECT_EQ(d.Trace.IncompleteReason, "service_restart");
  EXPECT_EQ(d.Trace.UpdatedMs, 3000);

  TraceDetail pending = Get("t2");
  EXPECT_TRUE(pending.Trace.Incomplete);
  EXPECT_EQ(pending.Trace.Stages.Use, "unknown");

  TraceDetail kept = Get("t3");
  EXPECT_EQ(kept.Trace.IncompleteReason, "step_limit");
  EXPECT_EQ(kept.Trace.UpdatedMs, 5000);  // later than the open time: kept
  EXPECT_EQ(kept.Steps[0].Status, "unknown");
  EXPECT_EQ(kept.Steps[0].ReasonCode, "service_restart");
}

TEST_F(AuditFileTest, DiskBytesCountsOnlyRegularMembers) {
  ASSERT_TRUE(store_->Close());
  (void)base::Remove(path_ + "-wal");
  ASSERT_TRUE(base::Mkdir(path_ + "-wal", 0700));
  base::Result<base::FileInfo> st = base::Stat(path_);
  ASSERT_TRUE(st);
  EXPECT_GE(store_->DiskBytes(), st->size);
  EXPECT_FALSE(AuditFileBytes(path_ + "-wal"));
  EXPECT_EQ(*AuditFileBytes(path_ + "-missing"), 0);
  (void)base::Remove(path_ + "-wal");
}

TEST_F(AuditFileTest, StepLimitAndMetadataLimit) {
  auto small = Store::Open(dir_.path() + "/small.sqlite", 3, 40, 0);
  ASSERT_TRUE(small);
  store_ = std::move(*small);
  ApplyTrace(Trace("t", 1));
  for (int i = 1; i <= 4; ++i) ApplyStep("t", Step("capture.read", 10 + i));
  TraceDetail d = Get("t");
  ASSERT_EQ(d.Steps.size(), 3u);
  EXPECT_EQ(d.Steps[2].Seq, 3);
  EXPECT_EQ(d.Trace.IncompleteReason, "step_limit");
  EXPECT_EQ(d.Trace.UpdatedMs, 14);

  ApplyTrace(Trace("m", 1));
  StepRecord s = Step("capture.read", 5);
  s.Meta.emplace();
  s.Meta->TargetID = std::string(20, 'x');  // {"target_id":"xxxxxxxxxxxxxxxxxxxx"} is 36 bytes
  ApplyStep("m", s);
  s.Meta->TargetID = std::string(25, 'x');  // 41 bytes: over the limit of 40
  ApplyStep("m", s);
  d = Get("m");
  ASSERT_EQ(d.Steps.size(), 2u);
  ASSERT_TRUE(d.Steps[0].Meta);
  EXPECT_EQ(d.Steps[0].Meta->TargetID, std::string(20, 'x'));
  EXPECT_FALSE(d.Steps[1].Meta);
  EXPECT_EQ(d.Trace.IncompleteReason, "metadata_limit");
}

TEST_F(AuditFileTest, ClosingStepEndsEarlierInFlightStepsOfItsAttemptAndStage) {
  ApplyTrace(Trace("t", 1));
  auto step = [](const char* type, const char* stage, const char* attempt, const char* status) {
    StepRecord s = Step(type, 2);
    s.Stage = stage;
    s.AttemptID = attempt;
    s.Status = status;
    return s;
  };
  ApplyStep("t", step("use.apply", "use", "A", "in_flight"));
  ApplyStep("t", step("sync.send", "sync", "A", "in_flight"));
  ApplyStep("t", step("use.apply", "use", "B", "in_flight"));
  ApplyStep("t", step("use.applied", "use", "", "ok"));  // no attempt: closes nothing
  EXPECT_EQ(Get("t").Steps[0].Status, "in_flight");
  ApplyStep("t", step("use.applied", "use", "A", "ok"));
  TraceDetail d = Get("t");
  EXPECT_EQ(d.Steps[0].Status, "ok");
  EXPECT_EQ(d.Steps[1].Status, "in_flight");
  EXPECT_EQ(d.Steps[2].Status, "in_flight");
}

TEST_F(AuditFileTest, TraceUpsertMergeRules) {
  TraceSummary t = Trace("t", 100);
  t.SizeBytes = 42;
  t.ItemCount = 3;
  t.Stages.Capture = "ok";
  t.ContentType = "text";
  ApplyTrace(t);
  TraceSummary again = Trace("t", 50);
  again.Kind = "other";
  again.ContentType = "";
  again.Stages = {"unavailable", "unavailable", "unavailable",
                  "unavailable", "unavailable", "unavailable"};
  // A writer that does not know the size leaves the default, which must not wipe it.
  ApplyTrace(again);
  TraceSummary s = Get("t").Trace;
  EXPECT_EQ(s.SizeBytes, 42);
  EXPECT_EQ(s.ItemCount, 3);
  EXPECT_EQ(s.Kind, "copy");
  EXPECT_EQ(s.ContentType, "text");
  EXPECT_EQ(s.Stages.Capture, "ok");
  EXPECT_EQ(s.UpdatedMs, 100);
  again.SizeBytes = 0;
  ApplyTrace(again);
  EXPECT_EQ(Get("t").Trace.SizeBytes, 0);

  WriteOp up;
  up.kind = OpKind::kUpdateTrace;
  up.traceUpdate.TraceID = "t";
  up.traceUpdate.Update.StageUse = "unavailable";
  up.traceUpdate.Update.IncompleteReason = "timeout";
  up.traceUpdate.Update.UpdatedMs = 7;
  Apply(up);
  s = Get("t").Trace;
  EXPECT_EQ(s.Stages.Use, "unavailable");
  EXPECT_FALSE(s.Incomplete);  // a reason without the flag stores only the reason
  EXPECT_EQ(s.IncompleteReason, "timeout");
  EXPECT_EQ(s.UpdatedMs, 100);
}

TEST_F(AuditFileTest, TargetRanksNeverFallBack) {
  ApplyTrace(Trace("t", 1));
  AttemptRecord a;
  a.AttemptID = "a";
  a.StartedMs = 1;
  ApplyAttempt("t", a);
  struct Case {
    const char* stored_receipt;
    const char* new_receipt;
    const char* want_receipt;
    const char* stored_p2p;
    const char* new_p2p;
    const char* want_p2p;
  };
  const Case cases[] = {
      {"remote_received", "local_written", "remote_received", "failed", "attempted", "failed"},
      {"remote_received", "remote_discarded", "remote_discarded", "relay_stored", "timeout",
       "relay_stored"},
      {"", "odd_stage", "odd_stage", "failed", "cancelled", "cancelled"},
      {"relay_stored", "", "relay_stored", "", "attempted", "attempted"},
      {"", "", "", "attempted", "weird", "attempted"},
      {"", "", "", "strange", "weird", "weird"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string target = "dev" + std::to_string(n++);
    TargetRecord t;
    t.TargetID = target;
    t.BackendID = "b";
    t.Status = "queued";
    t.ReceiptStage = c.stored_receipt;
    t.P2POutcome = c.stored_p2p;
    t.UpdatedMs = 5;
    ApplyTarget("t", "a", t);
    t.ReceiptStage = c.new_receipt;
    t.P2POutcome = c.new_p2p;
    t.Status = "";
    t.UpdatedMs = 3;
    ApplyTarget("t", "a", t);
    const TraceDetail d = Get("t");
    for (const TargetRecord& got : d.Attempts[0].Targets) {
      if (got.TargetID != target) continue;
      EXPECT_EQ(got.ReceiptStage, c.want_receipt) << target;
      EXPECT_EQ(got.P2POutcome, c.want_p2p) << target;
      EXPECT_EQ(got.Status, "queued");
      EXPECT_EQ(got.UpdatedMs, 5);
    }
  }
  // A target of an attempt that belongs to another trace is not stored.
  ApplyTrace(Trace("other", 1));
  TargetRecord stray;
  stray.TargetID = "x";
  stray.BackendID = "b";
  ApplyTarget("other", "a", stray);
  EXPECT_EQ(Get("other").Trace.TargetIDs.size(), 0u);
}

TEST_F(AuditFileTest, AttemptFlagFollowsLatestUpsertAndParentsAreRequired) {
  ApplyTrace(Trace("t", 1));
  AttemptRecord a;
  a.AttemptID = "a";
  a.StartedMs = 1;
  a.InFlight = true;
  ApplyAttempt("t", a);
  a.InFlight = false;
  ApplyAttempt("t", a);
  EXPECT_FALSE(Get("t").Attempts[0].InFlight);
  a.InFlight = true;
  ApplyAttempt("t", a);
  EXPECT_TRUE(Get("t").Attempts[0].InFlight);
  ApplyAttempt("missing", a);  // no such trace: no error, nothing stored
  ApplyStep("missing", Step("x.y", 1));
  WriteOp gap;
  gap.kind = OpKind::kGap;
  gap.gap = GapWindow{1, 2, "token", 3};
  Apply(gap);
  gap.gap.Reason = "nonsense";
  gap.gap.EndedMs = 3;
  Apply(gap);
  auto gaps = store_->ListGaps(ctx_, 0);
  ASSERT_TRUE(gaps);
  ASSERT_EQ(gaps->size(), 2u);
  EXPECT_EQ((*gaps)[0].Reason, "unknown");
  EXPECT_EQ((*gaps)[1].Reason, "api_token");
}

TEST_F(AuditFileTest, DeletingATraceDeletesItsRows) {
  ApplyTrace(Trace("t", 1));
  ApplyStep("t", Step("x.y", 1));
  AttemptRecord a;
  a.AttemptID = "a";
  ApplyAttempt("t", a);
  TargetRecord t;
  t.TargetID = "d";
  t.BackendID = "b";
  ApplyTarget("t", "a", t);
  ASSERT_TRUE(store_->write_db().Exec(ctx_, "DELETE FROM audit_attempts WHERE attempt_id = 'a'"));
  EXPECT_EQ(*store_->read_db().QueryInt64(ctx_, "SELECT COUNT(*) FROM audit_targets"), 0);
  EXPECT_EQ(*store_->read_db().QueryInt64(ctx_, "SELECT COUNT(*) FROM audit_steps"), 1);
  ASSERT_TRUE(store_->write_db().Exec(ctx_, "DELETE FROM audit_traces"));
  EXPECT_EQ(*store_->read_db().QueryInt64(ctx_, "SELECT COUNT(*) FROM audit_steps"), 0);
}

}  // namespace
}  // namespace zuvi::audit
