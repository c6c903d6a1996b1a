#include "engine/sync/reports.h"

#include <gtest/gtest.h>

#include "engine/audit_test_util.h"
#include "engine/sync/sync_test_util.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::sync {
namespace {

using testing::MakeContent;
using testing::SyncEngine;
using testing::TempDir;

const TargetKey kA{"b1", "device", "dev-a"};
const TargetKey kB{"b1", "device", "dev-b"};

class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eng_.Open(ctx_, clock_, dir_.Sub("profile")));
    c_ = MakeContent({{.data = "hello"}});
    c_->refs = 2;  // the test's and the host's
    DispatchHost::Request req;
    req.request_id = "req-1";
    host_ = std::make_shared<DispatchHost>(eng_.service->Reports(), req, c_);
  }
  void TearDown() override {
    host_.reset();
    eng_.Close(ctx_);
  }
  Operation Op() {
    auto op = eng_.engine->GetOperation(ctx_, host_->OperationID());
    EXPECT_TRUE(op);
    return op ? *op : Operation{};
  }
  uint64_t Revision() {
    std::lock_guard lock(eng_.core().mu());
    return eng_.core().events->RevisionLocked();
  }

  TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  SyncEngine eng_;
  std::shared_ptr<ContentObj> c_;
  std::shared_ptr<DispatchHost> host_;
};

TEST_F(ReportsTest, ReportsBeforeRegistrationDoNothing) {
  host_->Report(kA, "sent", nullptr);
  host_->ReportProgress(kA, "", 1, 2, 0, 1);
  EXPECT_TRUE(host_->OperationID().empty());
  host_->Finish();
  EXPECT_EQ(c_->refs, 1);  // no operation: the host's reference went
}

TEST_F(ReportsTest, TerminalStateIsFinal) {
  ASSERT_TRUE(host_->Register({kA, kB}));
  host_->ReportProgress(kA, "", 30, 100, 0, 1);
  host_->Report(kA, "sent", nullptr);
  Operation op = Op();
  EXPECT_EQ(op.targets[0].state, "sent");
  EXPECT_EQ(op.targets[0].progress, (TransferProgress{100, 100, 0, 1}));
  host_->Report(kA, "sent", nullptr);
  host_->Report(kA, "failed", nullptr);
  host_->ReportProgress(kA, "", 100, 200, 0, 1);
  EXPECT_EQ(Op().targets[0].state, "sent");
  EXPECT_EQ(Op().targets[0].progress, (TransferProgress{100, 100, 0, 1}));
  // A route still applies.
  host_->ReportRoute(kA, "p2p");
  EXPECT_EQ(Op().targets[0].transport_route, "p2p");
  // Reports for a target the operation does not have change nothing.
  const uint64_t rev = Revision();
  const TargetKey stranger{"b1", "device", "dev-x"};
  host_->Report(stranger, "failed", nullptr);
  host_->ReportProgress(stranger, "sending", 1, 2, 0, 1);
  host_->ReportRoute(stranger, "relay");
  host_->Report(TargetKey{"b2", "device", "dev-b"}, "sent", nullptr);
  EXPECT_EQ(Revision(), rev);
  EXPECT_EQ(Op().targets.size(), 2u);
  EXPECT_EQ(Op().targets[1].state, "queued");
}

TEST_F(ReportsTest, AllFailedBeforeFinishStaysSendingUntilFinish) {
  ASSERT_TRUE(host_->Register({kA}));
  host_->Report(kA, "failed", nullptr);
  EXPECT_EQ(Op().phase, "sending");
  EXPECT_EQ(Op().outcome, "");
  EXPECT_EQ(c_->refs, 2);
  host_->Finish();
  EXPECT_EQ(Op().phase, "completed");
  EXPECT_EQ(Op().outcome, "failed");
  ASSERT_TRUE(Op().targets[0].error);
  EXPECT_EQ(Op().targets[0].error->Text(), "unavailable: the transfer failed");
  EXPECT_TRUE(Op().targets[0].error->retryable);
  EXPECT_EQ(c_->refs, 1);  // released exactly once
  host_->Finish();
  EXPECT_EQ(c_->refs, 1);
}

TEST_F(ReportsTest, Outcomes) {
  struct Case {
    std::vector<std::string> states;
    std::string outcome;
  } cases[] = {
      {{"sent", "superseded"}, "partial"},
      {{"superseded", "superseded"}, "superseded"},
      {{"discarded"}, "failed"},
      {{"sent", "sent"}, "success"},
      {{"interrupted", "sent"}, "partial"},
  };
  for (const Case& tc : cases) {
    auto c = MakeContent({{.data = "x"}});
    c->refs = 2;
    DispatchHost::Request req;
    req.request_id = "req-" + tc.outcome + std::to_string(tc.states.size()) + tc.states[0];
    auto host = std::make_shared<DispatchHost>(eng_.service->Reports(), req, c);
    std::vector<TargetKey> keys;
    for (size_t i = 0; i < tc.states.size(); ++i) {
      keys.push_back(TargetKey{"b1", "device", "d" + std::to_string(i)});
    }
    ASSERT_TRUE(host->Register(keys));
    host->Finish();
    for (size_t i = 0; i < keys.size(); ++i) host->Report(keys[i], tc.states[i], nullptr);
    auto op = eng_.engine->GetOperation(ctx_, host->OperationID());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->outcome, tc.outcome) << tc.states[0];
    EXPECT_EQ(c->refs, 1);
  }
}

TEST_F(ReportsTest, ProgressIsForwardOnlyAndThrottled) {
  ASSERT_TRUE(host_->Register({kA}));
  uint64_t rev = Revision();
  host_->ReportProgress(kA, "sending", 20, 100, 0, 1);
  EXPECT_EQ(Revision(), rev + 1);  // the first progress is published
  clock_.Advance(50);
  host_->ReportProgress(kA, "sending", 30, 100, 0, 1);
  EXPECT_EQ(Revision(), rev + 1);  // stored without an event
  EXPECT_EQ(Op().targets[0].progress->bytes_sent, 30);
  host_->ReportProgress(kA, "", 10, 100, 0, 1);  // backwards
  host_->ReportProgress(kA, "", -1, 100, 0, 1);
  host_->ReportProgress(kA, "", 120, 100, 0, 1);
  EXPECT_EQ(Op().targets[0].progress->bytes_sent, 30);
  host_->ReportProgress(kA, "", 30, 100, 0, 1);  // equal is accepted
  clock_.Advance(200);
  host_->ReportProgress(kA, "", 40, 100, 0, 1);
  EXPECT_EQ(Revision(), rev + 2);
  host_->ReportProgress(kA, "awaiting_receipt", 40, 100, 0, 1);  // a stage change always is
  EXPECT_EQ(Revision(), rev + 3);
  EXPECT_EQ(Op().targets[0].receipt_stage, "awaiting_receipt");
}

TEST_F(ReportsTest, SameKeyTwice) {
  ASSERT_TRUE(host_->Register({kA}));
  ASSERT_TRUE(host_->Register({kA}));
  host_->ReportProgress(kA, "", 5, 10, 0, 1);
  host_->ReportRoute(kA, "relay");
  host_->Report(kA, "sent", nullptr);
  Operation op = Op();
  ASSERT_EQ(op.targets.size(), 2u);
  EXPECT_EQ(op.targets[0].state, "queued");
  EXPECT_EQ(op.targets[0].transport_route, "relay");
  EXPECT_FALSE(op.targets[0].progress);
  EXPECT_EQ(op.targets[1].state, "sent");
  EXPECT_EQ(op.targets[1].transport_route, "");
  const uint64_t rev = Revision();
  host_->ReportRoute(kA, "relay");
  host_->ReportRoute(kA, "");
  EXPECT_EQ(Revision(), rev);
}

TEST_F(ReportsTest, SendFailureMapping) {
  namespace rpc = plugin::rpc;
  auto text = [&](const base::Error* cause) {
    std::lock_guard lock(eng_.core().mu());
    Error e = eng_.service->Reports().SendFailureLocked(cause);
    return e.Text() + (e.retryable ? " (retryable)" : "");
  };
  const base::Error engine_err = NewErr(codes::kPermissionDenied, "nope");
  const base::Error disabled = rpc::MakeError(rpc::kCodeSyncDisabled);
  const base::Error changed = rpc::MakeError(rpc::kCodeSourceChanged);
  const base::Error expired = rpc::MakeError(rpc::kCodeResourceExpired);
  const base::Error timeout = rpc::MakeError(rpc::kCodeTimeout);
  const base::Error cancelled = rpc::MakeError(rpc::kCodeCancelled);
  const base::Error closed = base::Error(rpc::kErrConnClosed);
  EXPECT_EQ(text(&engine_err), "permission_denied: nope");
  EXPECT_EQ(text(&disabled), "sync_disabled: local sync policy did not allow this transfer");
  EXPECT_EQ(text(&changed), "source_changed: the content changed after it was added");
  EXPECT_EQ(text(&expired), "resource_expired: the content is no longer available");
  EXPECT_EQ(text(&timeout), "timeout: the transfer timed out (retryable)");
  EXPECT_EQ(text(&cancelled), "cancelled: the transfer was cancelled");
  EXPECT_EQ(text(&closed),
            "unavailable: the connection ended before the content was sent (retryable)");
  EXPECT_EQ(text(nullptr), "unavailable: the transfer failed (retryable)");
  ASSERT_TRUE(eng_.engine->SetRuntimeState(ctx_, "suspended"));
  EXPECT_EQ(text(&timeout), "suspended: the host suspended networking during the transfer");
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) { s.sync.enabled = false; }));
  EXPECT_EQ(text(&changed), "sync_disabled: sync was turned off during the transfer");
}

// A running engine whose audit trail records its calls, and a send host for one content.
class ReportsAuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<engine::testing::RecordingAudit>();
    rec_ = owned.get();
    ASSERT_TRUE(eng_.Open(ctx_, clock_, dir_.Sub("profile"), {}, std::move(owned)));
    c_ = MakeContent({{.data = "hello"}});
    c_->refs = 2;  // the test's and the host's
  }
  void TearDown() override {
    host_.reset();
    eng_.Close(ctx_);
  }
  // A host whose send records into the audit trace "trc_1", or into none.
  void MakeHost(bool traced = true) {
    DispatchHost::Request req;
    req.request_id = "req-1";
    if (traced) {
      req.trace_id = "trc_1";
      req.attempt_id = "att_1";
    }
    host_ = std::make_shared<DispatchHost>(eng_.service->Reports(), req, c_);
  }

  TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  SyncEngine eng_;
  engine::testing::RecordingAudit* rec_ = nullptr;
  std::shared_ptr<ContentObj> c_;
  std::shared_ptr<DispatchHost> host_;
};

// Route and receipt-stage changes reach the audit trail once each, with no engine lock held, and
// the transport path the trail gave for a route is handed back with the target's final record.
TEST_F(ReportsAuditTest, RouteAndStageChangesAreRecordedOnce) {
  rec_->set_route_path("direct");
  auto held = std::make_shared<std::atomic<int>>(0);
  rec_->set_probe(engine::testing::HeldLockProbe(
      [&] { return std::vector<base::RankedMutex*>{&eng_.core().mu()}; }, held));
  MakeHost();
  ASSERT_TRUE(host_->Register({kA, kB}));
  const std::string op = host_->OperationID();
  host_->ReportRoute(kA, "p2p");
  host_->ReportRoute(kA, "p2p");  // unchanged: nothing new
  host_->ReportRoute(kA, "");
  host_->ReportProgress(kA, "", 10, 100, 0, 1);  // no stage: progress only
  host_->ReportProgress(kA, "local_written", 20, 100, 0, 1);
  host_->ReportProgress(kA, "local_written", 30, 100, 0, 1);
  host_->ReportProgress(kA, "remote_received", 100, 100, 0, 1);
  host_->Report(kA, "sent", nullptr);
  host_->Report(kB, "failed", nullptr);  // no route reported: no path
  host_->Finish();
  const std::string a = " " + op + " b1/device/dev-a";
  EXPECT_EQ(rec_->calls("RecordTargetRoute"),
            (std::vector<std::string>{"RecordTargetRoute trc_1" + a + " p2p"}));
  EXPECT_EQ(rec_->calls("RecordTargetProgress"),
            (std::vector<std::string>{"RecordTargetProgress trc_1" + a + " p2p local_written",
                                      "RecordTargetProgress trc_1" + a + " p2p remote_received"}));
  EXPECT_EQ(
      rec_->calls("RecordTargetFinal"),
      (std::vector<std::string>{"RecordTargetFinal trc_1" + a + " sent path=direct",
                                "RecordTargetFinal trc_1 " + op + " b1/device/dev-b failed"}));
  EXPECT_EQ(*held, 0);
}

// The targets a closed backend left pending end in the audit trail under their own kind: a
// device stays a device, a provider's own ID stays the provider's.
TEST_F(ReportsAuditTest, AClosedBackendsTargetsKeepTheirKind) {
  MakeHost();
  const TargetKey account{"b1", "device", "acct-1", true};
  ASSERT_TRUE(host_->Register({kA}));
  ASSERT_TRUE(host_->Register({account}));
  host_->Finish();
  const std::string op = host_->OperationID();
  Error closed;
  closed.code = std::string(codes::kUnavailable);
  closed.message = "the sync backend closed";
  eng_.service->Reports().FailPending("b1", closed);
  EXPECT_EQ(rec_->calls("RecordTargetFinal"),
            (std::vector<std::string>{
                "RecordTargetFinal trc_1 " + op + " b1/device/dev-a failed",
                "RecordTargetFinal trc_1 " + op + " b1/device/acct-1 failed provider"}));
  EXPECT_EQ(c_->refs, 1);
}

// A send without an audit trace records nothing for its targets.
TEST_F(ReportsAuditTest, AnUntracedSendRecordsNoChanges) {
  MakeHost(false);
  ASSERT_TRUE(host_->Register({kA}));
  host_->ReportRoute(kA, "relay");
  host_->ReportProgress(kA, "relay_stored", 5, 5, 0, 1);
  host_->Report(kA, "sent", nullptr);
  host_->Finish();
  EXPECT_TRUE(rec_->calls("RecordTargetRoute").empty());
  EXPECT_TRUE(rec_->calls("RecordTargetProgress").empty());
  EXPECT_TRUE(rec_->calls("RecordTargetFinal").empty());
}

}  // namespace
}  // namespace zuvi::engine::sync
