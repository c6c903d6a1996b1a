#include "app/desktop/internal/desktopui/live/live_operations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"

namespace zuvi::desktopui {
namespace {

using testing::FakeClient;

constexpr int64_t kNow = 1'700'000'000'000;

TargetStatus Target(std::string id, std::string state, int64_t sent = -1, int64_t total = 0) {
  TargetStatus t{.backend_id = "p2p",
                 .target_kind = "device",
                 .target_id = std::move(id),
                 .state = std::move(state)};
  if (sent >= 0) t.progress = TransferProgress{.bytes_sent = sent, .total_bytes = total};
  return t;
}

Operation Send(std::string id, std::vector<TargetStatus> targets, std::string phase = "sending",
               int64_t created = kNow, int64_t updated = kNow) {
  return Operation{.id = std::move(id),
                   .kind = "send",
                   .history_id = "h1",
                   .created_at_ms = created,
                   .updated_at_ms = updated,
                   .phase = std::move(phase),
                   .targets = std::move(targets)};
}

Operation Receive(std::string id, ReceiveOperation r, std::string phase = "receiving",
                  int64_t created = kNow, int64_t updated = kNow) {
  return Operation{.id = std::move(id),
                   .kind = "receive",
                   .created_at_ms = created,
                   .updated_at_ms = updated,
                   .phase = std::move(phase),
                   .receive = std::move(r)};
}

TEST(OperationRecordsTest, DecodesTheServiceRecordAndSkipsBrokenOnes) {
  auto good = base::json::Parse(R"({"id":"op1","request_id":"r","kind":"send","history_id":"h",
    "created_at_ms":5,"updated_at_ms":6,"phase":"sending","unknown":1,
    "targets":[{"backend_id":"p2p","target_kind":"device","target_id":"d1","state":"sending",
      "progress":{"bytes_sent":3,"total_bytes":9},"error":{"code":"timeout","message":"m"}}]})");
  auto bad = base::json::Parse(R"({"id":7})");
  ASSERT_TRUE(good && bad);
  std::vector<Operation> ops = DecodeOperations({*good, *bad});
  ASSERT_EQ(ops.size(), 1u);
  ASSERT_EQ(ops[0].targets.size(), 1u);
  EXPECT_EQ(ops[0].targets[0].progress->total_bytes, 9);
  EXPECT_EQ(ops[0].targets[0].error->code, "timeout");
  EXPECT_FALSE(ops[0].Done());
}

TEST(OperationRecordsTest, SendTrackingThresholds) {
  struct Case {
    const char* name;
    std::string own;
    Operation op;
    bool want;
  };
  const Case cases[] = {
      {"no targets, even the own send", "r1", Operation{.request_id = "r1", .kind = "send"}, false},
      {"own send", "r1",
       Operation{.request_id = "r1", .kind = "send", .targets = {Target("d", "queued")}}, true},
      {"failed target", "", Send("a", {Target("d", "failed")}, "failed", kNow, kNow + 10), true},
      {"1 MiB target", "", Send("a", {Target("d", "sending", 0, kTrackedSendBytes)}), true},
      {"just under 1 MiB, short", "",
       Send("a", {Target("d", "sent", 0, kTrackedSendBytes - 1)}, "succeeded", kNow - 400,
            kNow - 200),
       false},
      {"quick success", "", Send("a", {Target("d", "sent")}, "succeeded", kNow - 100, kNow - 1),
       false},
      {"finished after 300 ms", "",
       Send("a", {Target("d", "sent")}, "succeeded", kNow - 1000, kNow - 700), true},
      {"running for 300 ms", "", Send("a", {Target("d", "sending")}, "sending", kNow - 300), true},
      {"no creation time", "", Send("a", {Target("d", "sending")}, "sending", 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShouldTrackSendOp(c.own, kNow, c.op), c.want) << c.name;
  }
}

TEST(OperationRecordsTest, ReceiveTrackingThresholds) {
  struct Case {
    const char* name;
    Operation op;
    bool want;
  };
  auto quick = [](ReceiveOperation r) {
    return Receive("r", std::move(r), "completed", kNow - 10, kNow);
  };
  const Case cases[] = {
      {"no receive part", Operation{.kind = "receive"}, false},
      {"discarded", quick({.state = "discarded", .file_count = 3}), false},
      {"failed", quick({.state = "failed"}), true},
      {"a file", quick({.state = "committed", .file_count = 1}), true},
      {"an image", quick({.state = "committed", .content_kind = "image"}), true},
      {"256 KiB", quick({.state = "committed", .progress = {.total_bytes = kTrackedReceiveBytes}}),
       true},
      {"just under",
       quick({.state = "committed",
              .content_kind = "text",
              .progress = {.total_bytes = kTrackedReceiveBytes - 1}}),
       false},
      {"long text",
       Receive("r", {.state = "receiving", .content_kind = "text"}, "receiving", kNow - 300), true},
  };
  for (const Case& c : cases) EXPECT_EQ(ShouldTrackReceiveOp(kNow, c.op), c.want) << c.name;
}

TEST(OperationRecordsTest, MergeRetryTargetsReplacesInPlaceAndAppends) {
  std::vector<TargetStatus> merged = MergeRetryTargets(
      {Target("A", "sent"), Target("B", "failed")}, {Target("B", "sent"), Target("C", "queued")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].target_id, "A");
  EXPECT_EQ(merged[1].target_id, "B");
  EXPECT_EQ(merged[1].state, "sent");
  EXPECT_EQ(merged[2].target_id, "C");
  EXPECT_TRUE(MergeRetryTargets({}, {}).empty());
  // Another backend with the same target ID is another target.
  TargetStatus other = Target("A", "queued");
  other.backend_id = "relay";
  EXPECT_EQ(MergeRetryTargets({Target("A", "sent")}, {other}).size(), 2u);
}

TEST(OperationRecordsTest, FailureAndLanProgress) {
  EXPECT_TRUE(TransferOpHasFailure(Send("a", {Target("d", "sent"), Target("e", "interrupted")})));
  EXPECT_FALSE(TransferOpHasFailure(Send("a", {Target("d", "superseded")})));
  // A receive fails by its own state only.
  Operation r = Receive("r", {.state = "committed"}, "failed");
  EXPECT_FALSE(TransferOpHasFailure(r));
  r.receive->state = "failed";
  EXPECT_TRUE(TransferOpHasFailure(r));

  TargetStatus lan = Target("d", "sending", 40, 100);
  lan.transport_route = "lan_direct";
  TargetStatus lan2 = Target("e", "queued");
  lan2.transport_route = "lan_direct";
  LanProgress p = LanSendProgress(Send("a", {lan, lan2, Target("f", "sending", 7, 9)}));
  EXPECT_TRUE(p.any);
  EXPECT_EQ(p.bytes, 40);
  EXPECT_FALSE(LanSendProgress(Send("a", {Target("f", "sending", 7, 9)})).any);
}

class TrackingTest : public ::testing::Test {
 protected:
  TrackingTest() {
    v.live = std::make_unique<LiveState>();
    v.live->core = std::make_shared<LiveCore>(base::Context::Background(clock), fake);
  }
  ~TrackingTest() override {
    v.live->core->cancel();
    v.live->core->tasks.JoinAll();
  }
  LiveState& live() { return *v.live; }
  TransferTracking& t() { return v.live->tracking; }
  std::vector<std::string> TransferIDs() {
    std::vector<std::string> ids;
    for (const Operation& op : t().transfer_ops) ids.push_back(op.id);
    return ids;
  }
  // Runs the apply functions the live model's tasks posted, waiting for the first one.
  void RunPosted() {
    base::Result<Apply> a = v.live->core->results.Receive(base::Context::Background());
    ASSERT_TRUE(a.has_value());
    (*a)(v);
    while (std::optional<Apply> more = v.live->core->results.TryReceive()) (*more)(v);
  }

  base::ManualClock clock{kNow};
  std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
  ViewState v;
};

TEST_F(TrackingTest, SpeedSamplesSmoothAndIgnoreCloseOrBackwardSamples) {
  EXPECT_EQ(UpdateTransferSpeed(live(), "a", 0, kNow, true), 0);
  EXPECT_EQ(UpdateTransferSpeed(live(), "a", 500, kNow + 100, true), 0);  // under 180 ms
  EXPECT_DOUBLE_EQ(UpdateTransferSpeed(live(), "a", 500'000, kNow + 1000, true), 500'000);
  EXPECT_DOUBLE_EQ(UpdateTransferSpeed(live(), "a", 400'000, kNow + 1500, true), 500'000);
  EXPECT_DOUBLE_EQ(UpdateTransferSpeed(live(), "a", 1'500'000, kNow + 2000, true), 675'000);
  EXPECT_EQ(UpdateTransferSpeed(live(), "a", 1'600'000, kNow + 3000, false), 0);
  EXPECT_FALSE(t().transfer_speeds.contains("a"));
}

TEST_F(TrackingTest, ApplyKeepsNewestSendPerItemAndOrdersTransfers) {
  Operation newer = Send("b", {Target("d", "sending", 0, kTrackedSendBytes)}, "sending", kNow);
  Operation older = Send("a", {Target("d", "failed")}, "failed", kNow - 5000, kNow - 4000);
  Operation same_key = Send("c", {Target("d", "failed")}, "failed", kNow, kNow);
  same_key.history_id = "h2";
  ApplyOperations(live(), {newer, older, same_key});
  EXPECT_EQ(t().ops_by_history.at("h1").id, "b");
  // Equal creation times: the larger ID first.
  EXPECT_EQ(TransferIDs(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(t().active_ops.size(), 3u);
  EXPECT_EQ(live().ops_next_refresh, kNow + kOperationsActiveRefreshMs);
}

TEST_F(TrackingTest, FinishedSendsLeaveAfterTheirWindowUnlessFailed) {
  Operation ok = Send("ok", {Target("d", "sent", 0, kTrackedSendBytes)}, "succeeded", kNow - 21'000,
                      kNow - 20'000);
  Operation failed = Send("bad", {Target("d", "failed")}, "failed", kNow - 21'000, kNow - 20'000);
  Operation recent = Send("new", {Target("d", "sent", 0, kTrackedSendBytes)}, "succeeded",
                          kNow - 3000, kNow - 2000);
  ApplyOperations(live(), {recent, ok, failed});
  EXPECT_EQ(TransferIDs(), (std::vector<std::string>{"new", "bad"}));
  // The only refresh left is when the recent send leaves its window.
  EXPECT_EQ(live().ops_next_refresh, kNow - 2000 + kFinishedSendWindowMs);
  // Once tracked, a finished send stays while listed.
  clock.Advance(30'000);
  ApplyOperations(live(), {recent, ok, failed});
  EXPECT_EQ(TransferIDs(), (std::vector<std::string>{"new", "bad"}));
  EXPECT_TRUE(t().active_ops.empty());
  EXPECT_EQ(live().ops_next_refresh, 0);
}

TEST_F(TrackingTest, RetryBookkeepingMergesSourcesAndPrunes) {
  Operation first =
      Send("op1", {Target("A", "sent"), Target("B", "failed")}, "failed", kNow - 9000, kNow - 8000);
  first.request_id = "r1";
  t().retry_targets["r2"] = {.targets = first.targets, .sources = {"op1"}};
  t().retry_targets["pending"] = {};
  t().retry_targets["expired"] = {.expires_at = kNow - 1};
  Operation retry = Send("op2", {Target("B", "sending")}, "sending", kNow, kNow);
  retry.request_id = "r2";
  ApplyOperations(live(), {retry, first});
  const Operation& shown = t().ops_by_history.at("h1");
  ASSERT_EQ(shown.targets.size(), 2u);
  EXPECT_EQ(shown.targets[0].state, "sent");
  EXPECT_EQ(shown.targets[1].state, "sending");
  EXPECT_TRUE(t().retry_targets.at("r2").seen);
  EXPECT_TRUE(t().retry_targets.contains("pending"));
  EXPECT_FALSE(t().retry_targets.contains("expired"));
  // Its operation gone from the list, a seen record is dropped.
  ApplyOperations(live(), {first});
  EXPECT_FALSE(t().retry_targets.contains("r2"));
}

TEST_F(TrackingTest, DiscardedReceivesStayHiddenWhileInProgress) {
  Operation r = Receive("rx", {.state = "receiving", .file_count = 2});
  ApplyOperations(live(), {r});
  EXPECT_EQ(TransferIDs(), std::vector<std::string>{"rx"});
  DiscardReceive(v, "rx");
  EXPECT_TRUE(TransferIDs().empty());
  EXPECT_FALSE(TransfersLeft(v));
  ApplyOperations(live(), {r});
  EXPECT_TRUE(TransferIDs().empty());
  EXPECT_TRUE(t().discarded_receives.contains("rx"));
  ApplyOperations(live(), {});
  EXPECT_FALSE(t().discarded_receives.contains("rx"));
  v.live->core->tasks.JoinAll();
  EXPECT_EQ(fake->calls("DiscardReceive"), 1);
  EXPECT_TRUE(v.live->core->ops_changed.pending());
}

TEST_F(TrackingTest, DismissAndClearFinished) {
  Operation done = Send("done", {Target("d", "failed")}, "failed");
  Operation running = Send("run", {Target("d", "sending", 0, kTrackedSendBytes)});
  ApplyOperations(live(), {running, done});
  ClearFinishedTransfers(v);
  EXPECT_EQ(TransferIDs(), std::vector<std::string>{"run"});
  EXPECT_TRUE(TransfersLeft(v));
  // The last one dismissed while the window's own send runs: the send is still left to list.
  live().send.cancel = base::WithCancel(base::Context::Background()).second;
  DismissTransferOp(v, "run");
  EXPECT_TRUE(TransferIDs().empty());
  EXPECT_TRUE(TransfersLeft(v));
  live().send = {};
  ApplyOperations(live(), {running, done});
  EXPECT_TRUE(TransferIDs().empty());  // never tracked again
}

TEST_F(TrackingTest, AutoHideCountsDownPausesWhileOpenAndHides) {
  Operation ok = Send("ok", {Target("d", "sent", 0, kTrackedSendBytes)}, "succeeded", kNow - 2000,
                      kNow - 1000);
  ApplyOperations(live(), {ok});
  live().ops_next_refresh = 0;
  EXPECT_EQ(ReconcileTransferAutoHide(v, clock.Now(), false), 8);
  EXPECT_EQ(live().ops_next_refresh, clock.Now() + 500);
  clock.Advance(800);
  EXPECT_EQ(ReconcileTransferAutoHide(v, clock.Now(), false), 8);  // 7.2 s count as 8
  clock.Advance(2200);
  EXPECT_EQ(ReconcileTransferAutoHide(v, clock.Now(), /*centre_open=*/true), 0);
  EXPECT_EQ(t().transfer_auto_hide_at, 0);
  EXPECT_EQ(ReconcileTransferAutoHide(v, clock.Now(), false), 8);  // a fresh countdown
  clock.Advance(7700);
  EXPECT_EQ(ReconcileTransferAutoHide(v, clock.Now(), false), 1);
  clock.Advance(300);
  EXPECT_EQ(ReconcileTransferAutoHide(v, clock.Now(), false), 0);
  EXPECT_TRUE(TransferIDs().empty());
  EXPECT_TRUE(t().dismissed_transfers.contains("ok"));
}

TEST_F(TrackingTest, AutoHideHoldsForFailuresAndRunningSends) {
  ApplyOperations(live(), {Send("bad", {Target("d", "failed")}, "failed")});
  EXPECT_EQ(ReconcileTransferAutoHide(v, clock.Now(), false), 0);
  ApplyOperations(live(), {Send("run", {Target("d", "sending", 0, kTrackedSendBytes)})});
  EXPECT_EQ(ReconcileTransferAutoHide(v, clock.Now(), false), 0);
  EXPECT_EQ(TransferIDs().size(), 1u);
}

TEST_F(TrackingTest, ReloadRunsWhenDirtyOrDueAndRetriesAfterErrors) {
  auto op = base::json::Parse(
      R"({"id":"o","request_id":"","kind":"send","history_id":"h1","created_at_ms":1,
          "updated_at_ms":1,"phase":"sending","targets":[{"state":"failed","target_id":"d"}]})");
  fake->SetOperations({*op});
  LoadOperations(v);
  EXPECT_TRUE(live().ops_loading);
  LoadOperations(v);  // one reload at a time
  RunPosted();
  EXPECT_FALSE(live().ops_loading);
  EXPECT_EQ(TransferIDs(), std::vector<std::string>{"o"});
  EXPECT_EQ(fake->calls("Operations"), 1);

  // Not dirty and not due: nothing.
  live().ops_next_refresh = kNow + 100;
  LoadOperations(v);
  EXPECT_FALSE(live().ops_loading);

  // An error keeps a planned refresh that lies ahead...
  fake->Fail("Operations", base::Error("down"));
  live().ops_dirty = true;
  LoadOperations(v);
  RunPosted();
  EXPECT_EQ(live().ops_next_refresh, kNow + 100);
  // ... and otherwise retries 2 s later.
  clock.Advance(200);
  LoadOperations(v);
  RunPosted();
  EXPECT_EQ(live().ops_next_refresh, clock.Now() + kOperationsRetryMs);
  EXPECT_EQ(TransferIDs(), std::vector<std::string>{"o"});  // the list stays
}

}  // namespace
}  // namespace zuvi::desktopui
