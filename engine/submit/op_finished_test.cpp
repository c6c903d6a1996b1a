#include "engine/submit/operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/submission_test_util.h"

namespace zuvi::engine {
namespace {

using Lines = std::vector<std::string>;

TargetStatus DeviceTarget(std::string backend, std::string device, std::string state = "queued") {
  TargetStatus t;
  t.backend_id = std::move(backend);
  t.target_kind = "device";
  t.target_id = std::move(device);
  t.state = std::move(state);
  return t;
}

// Registers one send per submission to dev-a and dev-b over b1, as sync dispatch does, and keeps
// it open to the test, which ends the targets itself (unless told to deliver at once).
class SendingDispatch final : public SyncDispatch {
 public:
  base::Result<DispatchOutcome> DispatchProcessed(const base::Context&,
                                                  const DispatchInput& in) override {
    DispatchOutcome out;
    {
      std::lock_guard lock(core->mu());
      ZUVI_ASSIGN_OR_RETURN(NewOp made,
                            core->ops->RegisterSendLocked(
                                in.req->request_id, in.hash,
                                {DeviceTarget("b1", "dev-a"), DeviceTarget("b1", "dev-b")}));
      OpEntry& e = *made.entry;
      e.manual = in.req->origin == origins::kExplicit;
      e.content_kind = "text";
      e.trace_id = in.trace_id;
      e.attempt_id = in.attempt_id;
      e.cancel = [this] { ++cancels; };
      if (deliver_at_once) {
        for (TargetStatus& t : e.op.targets) t.state = "sent";
        EXPECT_EQ(core->ops->RefreshOpLocked(e), nullptr);
      }
      out.operation_id = e.op.id;
    }
    // The send's dispatch ended: a send that is already over is finished now.
    if (deliver_at_once) core->ops->OpFinished(out.operation_id);
    out.disposition = std::string(dispositions::kQueued);
    out.results = {{"b1", std::string(dispositions::kQueued), std::nullopt}};
    return out;
  }
  Core* core = nullptr;
  bool deliver_at_once = false;  // every target is sent before dispatch returns
  std::atomic<int> cancels{0};
};

class OpFinishedTest : public testing::RecordedSubmissionTest {
 protected:
  void OpenSending() {
    auto d = std::make_unique<SendingDispatch>();
    sending_ = d.get();
    dispatch_ = std::move(d);
    OpenRecorded();
    sending_->core = &C();
  }
  std::string SyncStateOf(const std::string& history_id) {
    auto item = E().GetItem(ctx_, history_id);
    EXPECT_TRUE(item) << item.error().message();
    return item ? item->sync_state : std::string();
  }
  SendingDispatch* sending_ = nullptr;
};

TEST_F(OpFinishedTest, PhaseAndOutcomeFollowTheTargets) {
  Open();
  struct Case {
    Lines states;
    bool open;
    std::string phase;
    std::string outcome;
  };
  const Case cases[] = {
      {{}, false, "completed", "success"},
      {{}, true, "sending", ""},
      {{"queued", "queued"}, false, "queued", ""},
      {{"sending", "queued"}, false, "sending", ""},
      {{"sent", "queued"}, false, "sending", ""},
      {{"sent", "sent"}, false, "completed", "success"},
      {{"sent", "sent"}, true, "sending", ""},
      {{"sent", "failed"}, false, "completed", "partial"},
      {{"superseded", "superseded"}, false, "completed", "superseded"},
      {{"sent", "superseded"}, false, "completed", "partial"},
      {{"failed", "discarded", "interrupted"}, false, "completed", "failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.states) + (c.open ? " open" : ""));
    std::lock_guard lock(C().mu());
    std::vector<TargetStatus> targets;
    for (size_t i = 0; i < c.states.size(); ++i)
      targets.push_back(DeviceTarget("b1", "d" + std::to_string(i)));
    auto made = C().ops->RegisterSendLocked("s" + std::to_string(++n), Digest{}, targets);
    ASSERT_TRUE(made) << made.error().message();
    OpEntry& e = *made->entry;
    EXPECT_EQ(e.op.phase, "queued");
    for (size_t i = 0; i < c.states.size(); ++i) {
      EXPECT_EQ(e.op.targets[i].peer_id, e.op.targets[i].target_id);
      e.op.targets[i].state = c.states[i];
    }
    e.open = c.open;
    auto held = std::make_shared<ContentObj>();
    e.content = held;
    const std::shared_ptr<ContentObj> back = C().ops->RefreshOpLocked(e);
    EXPECT_EQ(e.op.phase, c.phase);
    EXPECT_EQ(e.op.outcome, c.outcome);
    // The held content is handed back exactly when the send completed.
    EXPECT_EQ(back == held, c.phase == "completed");
    EXPECT_EQ(e.content == held, c.phase != "completed");
  }
}

TEST_F(OpFinishedTest, ACompletedSendIsRecordedAuditedAndReportedOnce) {
  OpenSending();
  SubmissionResult r;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("r1", Lease("hello")), &r)), "ok");
  const std::string op_id = r.operation_id;
  ASSERT_FALSE(op_id.empty());
  EXPECT_EQ(r.stage, "sending");
  EXPECT_EQ(r.sync_disposition, "queued");
  EXPECT_EQ(SyncStateOf(r.history_id), "pending");
  // Still running: nothing is finished.
  C().ops->OpFinished(op_id);
  EXPECT_TRUE(audit_->calls("RecordOpFinished").empty());
  EXPECT_EQ(sending_->cancels.load(), 0);

  {
    std::lock_guard lock(C().mu());
    OpEntry& e = *C().ops->FindLocked(op_id);
    e.op.targets[0].state = "sent";
    e.op.targets[1].state = "failed";
    e.op.targets[1].error = Error{std::string(codes::kTimeout), "the operation timed out"};
    EXPECT_EQ(C().ops->RefreshOpLocked(e), nullptr);
  }
  C().ops->OpFinished(op_id);
  C().ops->OpFinished(op_id);

  EXPECT_EQ(SyncStateOf(r.history_id), "partial");
  EXPECT_EQ(audit_->calls("RecordOpFinished"),
            (Lines{"RecordOpFinished trc_1 att_1 " + op_id + " partial"}));
  EXPECT_EQ(Events("manual_send_completed"),
            (Lines{"manual_send_completed partial timeout text "}));
  EXPECT_EQ(sending_->cancels.load(), 1);
  auto op = E().GetOperation(ctx_, op_id);
  ASSERT_TRUE(op) << op.error().message();
  EXPECT_EQ(op->history_id, r.history_id);
  EXPECT_EQ(op->outcome, "partial");
}

TEST_F(OpFinishedTest, ASendOverBeforeItsItemIsLinkedIsRecordedFinalByTheLink) {
  OpenSending();
  sending_->deliver_at_once = true;
  SubmissionResult r;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("r1", Lease("hello")), &r)), "ok");
  const std::string op_id = r.operation_id;
  ASSERT_FALSE(op_id.empty());
  // The end came before the item existed: audit and product event went then, the item's final
  // state with the link.
  auto item = E().GetItem(ctx_, r.history_id);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->sync_state, "sent");
  EXPECT_EQ(audit_->calls("RecordOpFinished"),
            (Lines{"RecordOpFinished trc_1 att_1 " + op_id + " success"}));
  EXPECT_EQ(Events("manual_send_completed"), (Lines{"manual_send_completed succeeded  text "}));

  // A later report of the same end changes nothing.
  C().ops->OpFinished(op_id);
  auto again = E().GetItem(ctx_, r.history_id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revision, item->revision);
  EXPECT_EQ(audit_->calls("RecordOpFinished").size(), 1u);
  EXPECT_EQ(Events("manual_send_completed").size(), 1u);
  EXPECT_EQ(sending_->cancels.load(), 1);
}

TEST_F(OpFinishedTest, OperationsAreReadNewestFirstAndUnknownIDsAnswered) {
  Open();
  std::string a, b, c;
  auto make = [&](std::string request_id) {
    std::lock_guard lock(C().mu());
    auto made = C().ops->RegisterSendLocked(request_id, Digest{}, {});
    EXPECT_TRUE(made);
    return made ? made->entry->op.id : std::string();
  };
  a = make("ra");
  b = make("rb");
  clock_.Advance(1);
  c = make("rc");
  auto list = E().ListOperations(ctx_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, c);
  EXPECT_EQ((*list)[1].id, std::max(a, b));
  EXPECT_EQ((*list)[2].id, std::min(a, b));

  // A copy: changing it leaves the table alone.
  auto got = E().GetOperation(ctx_, a);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->request_id, "ra");
  got->phase = "completed";
  EXPECT_EQ(E().GetOperation(ctx_, a)->phase, "queued");

  EXPECT_EQ(testing::CodeOf(E().GetOperation(ctx_, E().InstanceID() + "-0000000000000000")),
            "not_found");
  EXPECT_EQ(
      testing::MessageOf(E().GetOperation(ctx_, E().InstanceID() + "-0000000000000000").error()),
      "no such operation (it may have expired)");
  auto earlier = E().GetOperation(ctx_, "0123456789abcdef-0000000000000000");
  ASSERT_FALSE(earlier);
  EXPECT_EQ(Outcome(earlier.error()),
            "resource_expired: the operation belongs to an earlier instance");

  // A finished operation goes once its time to live has passed.
  {
    std::lock_guard lock(C().mu());
    (void)C().ops->RefreshOpLocked(*C().ops->FindLocked(a));
  }
  clock_.Advance(C().res.operation_ttl_ms + 1);
  EXPECT_EQ(testing::CodeOf(E().GetOperation(ctx_, a)), "not_found");
  EXPECT_EQ(E().ListOperations(ctx_)->size(), 2u);
}

}  // namespace
}  // namespace zuvi::engine
