#include "engine/history/history_restore.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/audit_test_util.h"
#include "engine/history/persist.h"
#include "engine/history_items_test_util.h"
#include "engine/neighbours.h"
#include "engine/submit/operations.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

using testing::HistID;
using testing::StoredText;

// Records what it was asked to send; answers with a send operation whose one target was sent.
class RecordingDispatch final : public SyncDispatch {
 public:
  explicit RecordingDispatch(Core** core) : core_(core) {}
  base::Result<DispatchOutcome> DispatchProcessed(const base::Context&,
                                                  const DispatchInput& in) override {
    calls.push_back({in.req->request_id, in.req->history, in.req->restored, in.hash, in.policy_sync,
                     in.pc != nullptr && in.pc->c != nullptr, in.trace_id, in.attempt_id});
    if (fail) return Fail(codes::kUnavailable, "dispatch failed");
    if (no_backend) return DispatchOutcome{"", "no_backend", {}, std::nullopt};
    Core& core = **core_;
    std::lock_guard lock(core.mu());
    auto op = core.ops->NewOpLocked(operation_kinds::kSend, in.req->request_id,
                                    operation_phases::kQueued, in.hash);
    if (!op) return base::Err(op.error());
    TargetStatus t;
    t.backend_id = "relay";
    t.target_kind = "device";
    t.target_id = "phone";
    t.peer_id = "phone";
    t.state = "sent";
    op->entry->op.targets = {t};
    return DispatchOutcome{
        op->entry->op.id, "queued", {{"relay", "queued", std::nullopt}}, std::nullopt};
  }
  struct Call {
    std::string request_id;
    std::string history;
    bool restored;
    Digest hash;
    bool policy_sync;
    bool has_content;
    std::string trace_id;
    std::string attempt_id;
  };
  std::vector<Call> calls;
  bool fail = false;
  bool no_backend = false;  // answers that no send operation was started

 private:
  Core** core_;
};

class RestoreSyncTest : public testing::EngineHistoryTest {
 protected:
  void SetUp() override {
    tweak_ = [this](Options& o) {
      auto d = std::make_unique<RecordingDispatch>(&core_);
      dispatch_ = d.get();
      o.neighbours.dispatch = std::move(d);
      auto audit = std::make_unique<testing::RecordingAudit>();
      audit_ = audit.get();
      o.neighbours.audit = std::move(audit);
    };
    EngineHistoryTest::SetUp();
    core_ = &E().core();
    Insert(StoredText(HistID(1), "restored text", 1000));
  }
  // The host restored item id and reported the apply as applied.
  void Restored(std::string token, std::string id, bool on_restore = true) {
    std::lock_guard lock(core_->mu());
    core_->clipboard->LastApplyLocked() = {std::move(token), {}, std::move(id), false};
    core_->settings->MutableValueLocked().sync.on_restore = on_restore;
  }
  std::string Lease(const std::string& id) {
    auto h = E().RetainHistoryContent(ctx_, id);
    EXPECT_TRUE(h) << h.error().message();
    return h ? h->lease_id : "";
  }
  static RestoreSyncResult NotRequested() { return {true, "not_requested", "", std::nullopt}; }

  Core* core_ = nullptr;
  RecordingDispatch* dispatch_ = nullptr;
  testing::RecordingAudit* audit_ = nullptr;
};

TEST_F(RestoreSyncTest, SendsTheRestoredItemOnceAndRecordsItsState) {
  Restored("tok1", HistID(1));
  const std::string lease = Lease(HistID(1));
  auto r = E().SyncRestoredHistory(ctx_, "tok1", lease);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->sync_disposition, "queued");
  EXPECT_FALSE(r->operation_id.empty());
  ASSERT_EQ(dispatch_->calls.size(), 1u);
  const auto& call = dispatch_->calls[0];
  EXPECT_EQ(call.request_id, "restore-tok1");
  EXPECT_EQ(call.history, HistID(1));
  EXPECT_TRUE(call.restored);
  EXPECT_TRUE(call.policy_sync);
  EXPECT_TRUE(call.has_content);
  Digest want{};
  crypto_hash_sha256(want.data(), reinterpret_cast<const uint8_t*>("restore-tok1"), 12);
  EXPECT_EQ(call.hash, want);

  // The item is linked to the operation and carries its target state.
  auto item = E().GetItem(ctx_, HistID(1));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->sync_state, "sent");
  ASSERT_EQ(item->sync_targets.size(), 1u);
  EXPECT_EQ(item->sync_targets[0].peer_id, "phone");
  {
    std::lock_guard lock(core_->mu());
    EXPECT_EQ(core_->ops->FindLocked(r->operation_id)->op.history_id, HistID(1));
  }

  // Used up: the same token again is a conflict, and nothing more is sent.
  auto again = E().SyncRestoredHistory(ctx_, "tok1", lease);
  ASSERT_FALSE(again);
  EXPECT_EQ(ErrorOf(again.error()),
            (Error{"conflict", "no successful unsent history restore for this token"}));
  EXPECT_EQ(dispatch_->calls.size(), 1u);
  EXPECT_TRUE(E().ReleaseContent(ctx_, lease));
}

TEST_F(RestoreSyncTest, ConflictsAndFailuresInTheResult) {
  const std::string lease = Lease(HistID(1));
  const Error conflict{"conflict", "no successful unsent history restore for this token"};

  // Another token, or an apply that restored no history item.
  Restored("tok", HistID(1));
  auto other = E().SyncRestoredHistory(ctx_, "nope", lease);
  ASSERT_FALSE(other);
  EXPECT_EQ(ErrorOf(other.error()), conflict);
  Restored("tok", "");
  auto none = E().SyncRestoredHistory(ctx_, "tok", lease);
  ASSERT_FALSE(none);
  EXPECT_EQ(ErrorOf(none.error()), conflict);

  // sync.on_restore off: nothing sent, and the re-send is used up.
  Restored("off", HistID(1), false);
  auto off = E().SyncRestoredHistory(ctx_, "off", lease);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, NotRequested());
  EXPECT_FALSE(E().SyncRestoredHistory(ctx_, "off", lease));

  const std::string released = Lease(HistID(1));
  ASSERT_TRUE(E().ReleaseContent(ctx_, released));
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string lease;
    Error want;
  };
  const std::vector<Case> cases = {
      {"item gone",
       [&] { Restored("t1", HistID(9)); },
       lease,
       {"not_found", "no such history item"}},
      {"lease released",
       [&] { Restored("t2", HistID(1)); },
       released,
       {"resource_expired", "the lease is no longer valid"}},
      {"dispatch fails",
       [&] {
         Restored("t3", HistID(1));
         dispatch_->fail = true;
       },
       lease,
       {"unavailable", "dispatch failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::string token;
    {
      std::lock_guard lock(core_->mu());
      token = core_->clipboard->LastApplyLocked().token;
    }
    auto r = E().SyncRestoredHistory(ctx_, token, c.lease);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->sync_disposition, "failed");
    ASSERT_TRUE(r->sync_error);
    EXPECT_EQ(r->sync_error->code, c.want.code);
    EXPECT_EQ(r->sync_error->message, c.want.message);
    // A failed send still used the re-send up.
    EXPECT_FALSE(E().SyncRestoredHistory(ctx_, token, c.lease));
  }
  EXPECT_TRUE(E().ReleaseContent(ctx_, lease));
}

TEST_F(RestoreSyncTest, AnItemBarredFromSyncIsSentWithSyncOff) {
  store::HistoryItem barred = StoredText(HistID(2), "private", 2000);
  barred.SyncBlocked = true;
  Insert(barred);
  Restored("tok", HistID(2));
  const std::string lease = Lease(HistID(2));
  auto r = E().SyncRestoredHistory(ctx_, "tok", lease);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(dispatch_->calls.size(), 1u);
  EXPECT_FALSE(dispatch_->calls[0].policy_sync);
  EXPECT_TRUE(E().ReleaseContent(ctx_, lease));
}

TEST_F(RestoreSyncTest, TheSendIsTracedAndASendNeverStartedIsRecorded) {
  using Lines = std::vector<std::string>;
  const std::string lease = Lease(HistID(1));

  // A started send operation: the dispatch carries the trace, nothing is recorded as skipped.
  Restored("sent", HistID(1));
  ASSERT_TRUE(E().SyncRestoredHistory(ctx_, "sent", lease));
  EXPECT_EQ(dispatch_->calls.back().trace_id, "trc_1");
  EXPECT_EQ(dispatch_->calls.back().attempt_id, "att_1");

  // No backend: the trace records why nothing was sent.
  dispatch_->no_backend = true;
  Restored("none", HistID(1));
  auto none = E().SyncRestoredHistory(ctx_, "none", lease);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->sync_disposition, "no_backend");

  // A failed dispatch is reported in the result, not recorded as a skipped send.
  dispatch_->fail = true;
  Restored("failed", HistID(1));
  ASSERT_TRUE(E().SyncRestoredHistory(ctx_, "failed", lease));

  EXPECT_EQ(audit_->calls("StartSubmission"),
            (Lines{"StartSubmission restore-sent", "StartSubmission restore-none",
                   "StartSubmission restore-failed"}));
  EXPECT_EQ(audit_->calls("RecordSyncSkipped"),
            Lines{"RecordSyncSkipped trc_2 no_backend reason="});
  EXPECT_TRUE(E().ReleaseContent(ctx_, lease));
}

}  // namespace
}  // namespace zuvi::engine
