// Two engines wired by an in-process backend: what one commits arrives in the other's history and
// held items.
#include <gtest/gtest.h>

#include "engine/audit_test_util.h"
#include "engine/content/content_reader.h"
#include "engine/engine_test_util.h"
#include "engine/sync/sync_test_util.h"

namespace zuvi::engine::sync {
namespace {

using testing::FakeBackend;
using testing::SyncEngine;

// Carries a view to the receiving engine's admission as if it came from `self`, then reports the
// target's outcome.
FakeBackend::Fn CarryTo(SyncService& to, std::string self) {
  return
      [&to, self](std::shared_ptr<BackendHost> host, const BackendView& view) -> base::Result<int> {
        const TargetKey key{"b1", "device", "dev-b"};
        if (auto st = host->Register({key}); !st) return base::Err(st.error());
        ReceiveRequest r;
        r.backend = "b1";
        r.source = r.origin = self;
        r.transfer = view.id;
        r.view = view.set.hash;
        r.send_seq = view.send_seq;
        r.total = view.set.total;
        clip::Snapshot snap;
        for (const PartRec* p : view.set.parts) {
          r.parts.push_back(ReceivePart{false, p->desc.size, p->desc.mime});
          snap.parts.push_back(clip::Part{p->desc.mime, p->data.value_or(std::vector<uint8_t>{})});
        }
        AdmitResult a = to.Admit(r);
        if (a.result != ReceiveResult::kAdmitted) {
          host->Report(key, "failed", nullptr);
          return 1;
        }
        const std::string outcome = a.admission->Complete(std::move(snap), "");
        host->ReportReceipt(key, outcome == "committed" ? "sent" : "failed", "remote_received",
                            nullptr);
        return 1;
      };
}

class TwoEnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.Open(ctx_, clock_, dir_.Sub("a")));
    ASSERT_TRUE(b_.Open(ctx_, clock_, dir_.Sub("b")));
    b_.Trust("dev-a", "b1");
    backend_ = std::make_shared<FakeBackend>("b1");
    backend_->fn = CarryTo(*b_.service, "dev-a");
    ASSERT_TRUE(a_.service->AddBackend(backend_));
  }
  void TearDown() override {
    a_.Close(ctx_);
    b_.Close(ctx_);
  }
  SubmissionResult CommitText(std::string_view request_id, std::string_view text) {
    CommitRequest req;
    req.request_id = std::string(request_id);
    req.lease_id = engine::testing::ImportTextLease(*a_.engine, ctx_, text);
    SubmissionResult result;
    EXPECT_TRUE(a_.engine->CommitContent(ctx_, req, &result));
    return result;
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  SyncEngine a_;
  SyncEngine b_;
  std::shared_ptr<FakeBackend> backend_;
};

TEST_F(TwoEnginesTest, CommittedTextArrivesInTheOtherHistory) {
  SubmissionResult sent = CommitText("r1", "copied on a");
  EXPECT_EQ(sent.sync_disposition, "queued");
  ASSERT_FALSE(sent.operation_id.empty());
  auto op = a_.engine->GetOperation(ctx_, sent.operation_id);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->phase, "completed");
  EXPECT_EQ(op->outcome, "success");
  EXPECT_EQ(op->targets[0].receipt_stage, "remote_received");

  auto held = b_.engine->ListReceived(ctx_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].peer_id, "dev-a");
  auto page = b_.engine->ListHistory(ctx_, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].id, (*held)[0].history_id);
  ASSERT_EQ((*held)[0].content.parts.size(), 1u);
  EXPECT_EQ((*held)[0].content.parts[0].mime, "text/plain");
  EXPECT_EQ((*held)[0].content.total_size, 11);
}

// The send's attempt and its target's end reach the sender's audit trail, the receive the
// receiver's, each with no engine lock held.
TEST(TwoEnginesAuditTest, SendAndReceiveAreRecorded) {
  engine::testing::TempDir dir;
  base::ManualClock clock{1'700'000'000'000};
  const base::Context ctx = base::Context::Background();
  auto audit_a = std::make_unique<engine::testing::RecordingAudit>();
  auto audit_b = std::make_unique<engine::testing::RecordingAudit>();
  auto* rec_a = audit_a.get();
  auto* rec_b = audit_b.get();
  SyncEngine a;
  SyncEngine b;
  ASSERT_TRUE(a.Open(ctx, clock, dir.Sub("a"), {}, std::move(audit_a)));
  ASSERT_TRUE(b.Open(ctx, clock, dir.Sub("b"), {}, std::move(audit_b)));
  b.Trust("dev-a", "b1");
  auto backend = std::make_shared<FakeBackend>("b1");
  backend->fn = CarryTo(*b.service, "dev-a");
  ASSERT_TRUE(a.service->AddBackend(backend));

  CommitRequest req;
  req.request_id = "r1";
  req.lease_id = engine::testing::ImportTextLease(*a.engine, ctx, "copied on a");
  SubmissionResult sent;
  ASSERT_TRUE(a.engine->CommitContent(ctx, req, &sent));
  ASSERT_EQ(sent.sync_disposition, "queued");
  const std::string& op = sent.operation_id;
  const auto registered = rec_a->calls("RecordOpRegistered");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0], "RecordOpRegistered trc_1 att_1 " + op + " b1/device/dev-b");
  EXPECT_EQ(rec_a->calls("RecordTargetFinal"),
            (std::vector<std::string>{"RecordTargetFinal trc_1 " + op + " b1/device/dev-b sent"}));

  auto page = b.engine->ListHistory(ctx, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(
      rec_b->calls("RecordReceive"),
      (std::vector<std::string>{"RecordReceive gen=1 backend=b1 source=dev-a channel= history=" +
                                page->items[0].id + " content"}));
  a.Close(ctx);
  b.Close(ctx);
}

TEST_F(TwoEnginesTest, AnUnpairedSenderIsRefused) {
  auto d = b_.db().GetDevice("dev-a");
  ASSERT_TRUE(d);
  ASSERT_TRUE(b_.db().RevokeDevice("dev-a", d->Revision));
  SubmissionResult sent = CommitText("r1", "copied on a");
  auto op = a_.engine->GetOperation(ctx_, sent.operation_id);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->outcome, "failed");
  auto held = b_.engine->ListReceived(ctx_);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
}

}  // namespace
}  // namespace zuvi::engine::sync
