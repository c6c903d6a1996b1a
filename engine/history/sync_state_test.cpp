#include "engine/history/sync_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/history_items_test_util.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

using testing::HistID;
using testing::StoredText;

BackendSubmissionResult Result(std::string backend, std::string disposition,
                               std::string code = "") {
  BackendSubmissionResult r{std::move(backend), std::move(disposition), std::nullopt};
  if (!code.empty()) r.error = Error{code, "x", false, 0};
  return r;
}

TargetStatus Target(std::string backend, std::string kind, std::string target, std::string peer,
                    std::string state, std::string code = "") {
  TargetStatus t;
  t.backend_id = std::move(backend);
  t.target_kind = std::move(kind);
  t.target_id = std::move(target);
  t.peer_id = std::move(peer);
  t.state = std::move(state);
  if (!code.empty()) t.error = Error{code, "x", false, 0};
  return t;
}

TEST(SyncStateRulesTest, Summarize) {
  struct Case {
    std::string name;
    std::vector<BackendSubmissionResult> results;
    std::vector<TargetStatus> targets;
    std::string overall;
    std::map<std::string, BackendSummary> backends;
  };
  const std::vector<Case> cases = {
      {"nothing requested",
       {Result("a", "disabled"), Result("b", "no_targets")},
       {},
       "not_requested",
       {{"a", {"not_requested", "disabled", ""}}, {"b", {"not_requested", "no_targets", ""}}}},
      {"one sent one failed",
       {Result("a", "queued")},
       {Target("a", "", "", "d1", "sent"), Target("a", "", "", "d2", "failed", "unavailable")},
       "partial",
       {{"a", {"partial", "queued", "unavailable"}}}},
      {"sent and policy filtered",
       {Result("a", "queued"), Result("b", "policy_filtered")},
       {Target("a", "", "", "d1", "sent")},
       "partial",
       {{"a", {"sent", "queued", ""}}, {"b", {"not_requested", "policy_filtered", ""}}}},
      {"queued without targets",
       {Result("a", "queued")},
       {},
       "failed",
       {{"a", {"failed", "queued", ""}}}},
      {"in flight",
       {Result("a", "queued"), Result("b", "failed", "timeout")},
       {Target("a", "", "", "d1", "sending"), Target("a", "", "", "d2", "sent")},
       "pending",
       {{"a", {"pending", "queued", ""}}, {"b", {"failed", "failed", "timeout"}}}},
      {"every target sent",
       {Result("a", "queued")},
       {Target("a", "", "", "d1", "sent"), Target("b", "", "", "d9", "failed")},
       "sent",
       {{"a", {"sent", "queued", ""}}}},
      {"only failures",
       {Result("a", "failed"), Result("b", "queued")},
       {Target("b", "", "", "d1", "discarded", "cancelled"),
        Target("b", "", "", "d2", "failed", "timeout")},
       "failed",
       {{"a", {"failed", "failed", ""}}, {"b", {"failed", "queued", "cancelled"}}}},
      {"a later result of a backend replaces it",
       {Result("a", "failed"), Result("a", "disabled")},
       {},
       "not_requested",
       {{"a", {"not_requested", "disabled", ""}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [overall, backends] = Summarize(c.results, c.targets);
    EXPECT_EQ(overall, c.overall);
    EXPECT_EQ(backends, c.backends);
  }
}

TEST(SyncStateRulesTest, TargetRows) {
  TargetStatus mailbox = Target("a", "mailbox", "m1", "", "sent");
  mailbox.transport_route = "relay";
  mailbox.receipt_stage = "remote_received";
  TargetStatus peer_only = Target("a", "", "", "peer1", "queued");
  peer_only.transport_route = "lan";
  const std::vector<TargetStatus> statuses = {
      Target("a", "", "", "", "sent"),         // neither target nor peer: dropped
      Target("", "device", "d1", "", "sent"),  // no backend: dropped
      peer_only,
      mailbox,
      Target("a", "device", "peer1", "", "failed", "timeout"),
  };
  const std::vector<store::TargetSync> rows = ToStoreTargetSyncs(statuses, 77);
  // The peer-only status became a device target; its later status replaced it in its place.
  const std::vector<store::TargetSync> want = {
      {"a", "device", "peer1", "failed", "", "", "timeout", 77},
      {"a", "mailbox", "m1", "sent", "remote_received", "relay", "", 77}};
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].BackendID, want[i].BackendID);
    EXPECT_EQ(rows[i].TargetKind, want[i].TargetKind);
    EXPECT_EQ(rows[i].TargetID, want[i].TargetID);
    EXPECT_EQ(rows[i].State, want[i].State);
    EXPECT_EQ(rows[i].ReceiptStage, want[i].ReceiptStage);
    EXPECT_EQ(rows[i].TransportRoute, want[i].TransportRoute);
    EXPECT_EQ(rows[i].ErrorCode, want[i].ErrorCode);
    EXPECT_EQ(rows[i].UpdatedMs, 77);
  }

  auto norm = NormalizeTargetSync(Target("a", "device", "d7", "", "sent"));
  ASSERT_TRUE(norm);
  EXPECT_EQ(norm->second.peer_id, "d7");

  // Merging keeps stored rows in place and appends new keys; stored results fill in backends the
  // new send does not name.
  std::vector<store::TargetSync> stored = {{"a", "device", "d1", "failed", "", "", "timeout", 5}};
  auto merged = MergeTargetStatuses(
      stored, {Target("a", "", "", "d2", "sent"), Target("a", "", "", "d1", "sent")});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].peer_id, "d1");
  EXPECT_EQ(merged[0].state, "sent");
  EXPECT_EQ(merged[1].peer_id, "d2");
  std::map<std::string, store::BackendSync> backends = {{"z", {"failed", "failed", "unavailable"}}};
  auto results = MergeBackendResults(backends, {Result("a", "queued")});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].backend_id, "z");
  EXPECT_EQ(results[1].disposition, "failed");
  ASSERT_TRUE(results[1].error);
  EXPECT_EQ(results[1].error->code, "unavailable");
}

class RecordSyncTest : public testing::EngineHistoryTest {};

TEST_F(RecordSyncTest, LaterSendsAddToTheStoredState) {
  Insert(StoredText(HistID(1), "a", 1000));
  Core& core = E().core();

  // Nothing queued or failed: nothing recorded.
  uint64_t events = EventRevision();
  core.sync_state->Record(HistID(1), {Result("a", "policy_filtered")}, {});
  auto item = E().GetItem(ctx_, HistID(1));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->sync_state, "not_requested");
  EXPECT_EQ(item->revision, 1u);
  EXPECT_EQ(EventRevision(), events);

  // The first send fails to d1.
  core.sync_state->Record(HistID(1), {Result("a", "queued")},
                          {Target("a", "", "", "d1", "failed", "timeout")});
  item = E().GetItem(ctx_, HistID(1));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->sync_state, "failed");
  EXPECT_EQ(item->revision, 2u);
  EXPECT_EQ(EventRevision(), events + 1);

  // A later send to a new device succeeds: the earlier row stays and the item becomes partial.
  clock_.Advance(10);
  core.sync_state->Record(HistID(1), {Result("a", "queued")}, {Target("a", "", "", "d2", "sent")});
  item = E().GetItem(ctx_, HistID(1));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->sync_state, "partial");
  ASSERT_EQ(item->sync_targets.size(), 2u);
  EXPECT_EQ(item->sync_targets[0].target_id, "d1");
  EXPECT_EQ(item->sync_targets[0].state, "failed");
  EXPECT_EQ(item->sync_targets[1].target_id, "d2");
  EXPECT_EQ(item->sync_targets[1].peer_id, "d2");
  EXPECT_EQ(item->sync_targets[1].updated_at_ms, clock_.Now());
  ASSERT_EQ(item->backend_sync_states.size(), 1u);
  EXPECT_EQ(item->backend_sync_states[0],
            (HistoryBackendSyncState{"a", "partial", "queued", "timeout"}));

  // A missing item: the store refuses, nothing is published.
  events = EventRevision();
  core.sync_state->Record(HistID(9), {Result("a", "queued")}, {Target("a", "", "", "d1", "sent")});
  EXPECT_EQ(EventRevision(), events);
}

}  // namespace
}  // namespace zuvi::engine
