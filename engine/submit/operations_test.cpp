#include "engine/submit/operations.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/submission_test_util.h"

namespace zuvi::engine {
namespace {

constexpr int64_t kTtl = 30 * 60 * 1000;

class OperationsTest : public testing::SubmissionTest {
 protected:
  void SetUp() override { Open(/*start=*/false, Small()); }
  static ResourcePolicy Small() {
    ResourcePolicy res;
    res.max_operations = 3;
    return res;
  }
  uint64_t Revision() {
    std::lock_guard lock(C().mu());
    return C().events->RevisionLocked();
  }
  base::Result<NewOp> New(std::string_view kind, std::string_view rid, uint8_t digest = 1) {
    Digest d{};
    d[0] = digest;
    std::lock_guard lock(C().mu());
    return C().ops->NewOpLocked(kind, rid, kind == "send" ? "queued" : "connecting", d);
  }
  void SetPhase(const std::string& id, std::string_view phase) {
    C().ops->UpdateOp(id, [&](Operation& op) { op.phase = std::string(phase); });
  }
  std::vector<Operation> List() {
    std::lock_guard lock(C().mu());
    return C().ops->ListOperationsLocked();
  }
  std::string Receive(int64_t total = 0, std::function<void()> discard = nullptr) {
    ReceiveOperation rec;
    rec.backend_id = "b1";
    rec.state = "receiving";
    rec.progress.total_bytes = total;
    return C().ops->StartReceiveOp(std::move(discard), rec);
  }
  ReceiveOperation ReceiveOf(const std::string& id) {
    std::lock_guard lock(C().mu());
    auto op = C().ops->GetOperationLocked(id);
    EXPECT_TRUE(op);
    return op && op->receive ? *op->receive : ReceiveOperation{};
  }
};

TEST_F(OperationsTest, AnIdenticalRequestReturnsTheFirstOperationWithOneEvent) {
  const uint64_t before = Revision();
  auto first = New("pairing", "p1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->existing);
  auto second = New("pairing", "p1");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->existing);
  EXPECT_EQ(second->entry, first->entry);
  EXPECT_EQ(Revision(), before + 1);
  for (auto [kind, digest] : {std::pair{"pairing", 2}, std::pair{"send", 1}}) {
    EXPECT_EQ(Outcome(New(kind, "p1", static_cast<uint8_t>(digest)).error()),
              "conflict: this RequestID was used for a different request")
        << kind;
  }
  const std::string& id = first->entry->op.id;
  EXPECT_EQ(id.size(), C().instance_id.size() + 17);
  EXPECT_TRUE(id.starts_with(C().instance_id + "-"));
}

TEST_F(OperationsTest, ARequestIDHeldByASubmissionIsOnlyForThatSubmissionsSend) {
  {
    auto held = std::make_shared<SubmissionEntry>();
    held->hash[0] = 1;
    std::lock_guard lock(C().mu());
    C().submissions->AddLocked("r1", held);
  }
  struct Case {
    const char* kind;
    uint8_t digest;
    std::string want;
  };
  const Case cases[] = {
      {"pairing", 1, "conflict: this RequestID was used for a different request"},
      {"send", 2, "conflict: this RequestID was used for a different request"},
      {"send", 1, "ok"},
  };
  for (const Case& c : cases) {
    auto made = New(c.kind, "r1", c.digest);
    EXPECT_EQ(made ? "ok" : Outcome(made.error()), c.want) << c.kind << " " << int{c.digest};
  }
}

TEST_F(OperationsTest, AFullTableEvictsOnlyFinishedOperations) {
  std::vector<std::string> ids;
  for (const char* rid : {"s1", "s2", "s3"}) {
    auto op = New("send", rid);
    ASSERT_TRUE(op);
    ids.push_back(op->entry->op.id);
  }
  auto refused = New("send", "s4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(Outcome(refused.error()), "resource_exhausted: too many operations in progress");
  EXPECT_TRUE(ErrorOf(refused.error()).retryable);
  EXPECT_EQ(Receive(), "");  // a receive then runs untracked
  SetPhase(ids[1], "completed");
  auto admitted = New("send", "s4");
  ASSERT_TRUE(admitted);
  std::lock_guard lock(C().mu());
  EXPECT_EQ(C().ops->FindLocked(ids[1]), nullptr);
  EXPECT_EQ(C().ops->FindRequestLocked("s2"), nullptr);
  EXPECT_EQ(C().ops->SizeLocked(), 3u);
}

TEST_F(OperationsTest, FinishedOperationsLiveForTheirTtl) {
  auto kept = New("send", "kept");
  auto gone = New("send", "gone");
  auto open = New("send", "open");
  ASSERT_TRUE(kept && gone && open);
  SetPhase(gone->entry->op.id, "completed");
  clock_.Advance(1);
  SetPhase(kept->entry->op.id, "completed");
  clock_.Advance(kTtl);
  std::vector<std::string> listed;
  for (const Operation& op : List()) listed.push_back(op.request_id);
  std::sort(listed.begin(), listed.end());
  // The one updated exactly a TTL ago stays, the unfinished one never goes.
  EXPECT_EQ(listed, (std::vector<std::string>{"kept", "open"}));
}

TEST_F(OperationsTest, SameMillisecondOperationsAreListedByID) {
  std::vector<std::string> ids;
  for (const char* rid : {"a", "b", "c"}) ids.push_back(New("send", rid)->entry->op.id);
  std::sort(ids.begin(), ids.end());
  std::lock_guard lock(C().mu());
  std::vector<std::string> listed;
  for (const Operation& op : C().ops->OldestFirstLocked()) listed.push_back(op.id);
  EXPECT_EQ(listed, ids);
}

TEST_F(OperationsTest, ReceiveProgressMovesForwardAndIsThrottled) {
  const std::string id = Receive(1000);
  ASSERT_FALSE(id.empty());
  const uint64_t start = Revision();
  struct Step {
    int64_t advance_ms;
    int64_t bytes;
    int64_t want_bytes;
    uint64_t want_events;  // since start
  };
  const Step steps[] = {
      {0, 500, 500, 1},     // the first progress publishes
      {50, 600, 600, 1},    // 50 ms later: stored, not published
      {10, 400, 600, 1},    // backwards: ignored
      {10, 2000, 1000, 2},  // past the total: capped and published at once
  };
  for (const Step& s : steps) {
    clock_.Advance(s.advance_ms);
    C().ops->UpdateReceiveProgress(id, s.bytes, 1);
    EXPECT_EQ(ReceiveOf(id).progress.bytes_received, s.want_bytes) << s.bytes;
    EXPECT_EQ(Revision() - start, s.want_events) << s.bytes;
  }
}

TEST_F(OperationsTest, DiscardAndFinishEndAReceiveOnce) {
  int discarded = 0;
  const std::string id = Receive(0, [&] { ++discarded; });
  ASSERT_EQ(Outcome(E().DiscardReceive(ctx_, id)), "ok");
  const uint64_t after = Revision();
  ASSERT_EQ(Outcome(E().DiscardReceive(ctx_, id)), "ok");
  EXPECT_EQ(Revision(), after);
  EXPECT_EQ(discarded, 1);
  C().ops->FinishReceiveOp(id, "committed", nullptr);
  EXPECT_EQ(ReceiveOf(id).state, "discarded");
  // A guard registered after the discard learns of it at once.
  bool told = false;
  C().ops->ReceiveDiscardGuard(id, [&] {
    told = true;
    return true;
  });
  EXPECT_TRUE(told);

  const std::string committed = Receive();
  C().ops->ReceiveDiscardGuard(committed, [] { return false; });
  EXPECT_EQ(Outcome(E().DiscardReceive(ctx_, committed)), "conflict: delivery already committed");
  const base::Error plain = base::Err("socket reset").error();
  C().ops->FinishReceiveOp(committed, "failed", &plain);
  EXPECT_EQ(Outcome(E().DiscardReceive(ctx_, committed)),
            "conflict: receive operation already finished");
  {
    std::lock_guard lock(C().mu());
    auto op = C().ops->GetOperationLocked(committed);
    ASSERT_TRUE(op && op->error);
    EXPECT_EQ(op->error->Text(), "unavailable: receive failed");
    EXPECT_EQ(op->phase, "completed");
  }
  auto send = New("send", "s1");
  ASSERT_TRUE(send);
  struct Case {
    std::string id;
    std::string want;
  };
  const Case cases[] = {
      {send->entry->op.id, "invalid_argument: operation is not a receive transfer"},
      {C().instance_id + "-0000000000000000", "not_found: no such operation (it may have expired)"},
      {"ffffffffffffffff-0000000000000000",
       "resource_expired: the operation belongs to an earlier instance"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(E().DiscardReceive(ctx_, c.id)), c.want) << c.id;
}

TEST(OperationJsonTest, KeysInOrderWithEmptyOnesOmitted) {
  Operation op;
  op.id = "i-1";
  op.kind = "receive";
  op.phase = "receiving";
  op.created_at_ms = 5;
  op.updated_at_ms = 6;
  op.receive = ReceiveOperation{"b1", "p1", "receiving", "", 0, "", {10, 20, 0, 0}};
  EXPECT_EQ(
      *base::json::Marshal(op),
      R"({"id":"i-1","request_id":"","kind":"receive","created_at_ms":5,"updated_at_ms":6,)"
      R"("phase":"receiving","receive":{"backend_id":"b1","peer_id":"p1","state":"receiving",)"
      R"("progress":{"bytes_received":10,"total_bytes":20}}})");
}

}  // namespace
}  // namespace zuvi::engine
