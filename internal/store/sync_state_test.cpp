#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

using testing::RawOne;

class SyncStateTest : public testing::StoreTest {};

TEST_F(SyncStateTest, SetSyncStateReplacesBackendsAndMergesTargets) {
  HistoryItem item = TextItem("s", "x", 1);
  item.BackendStates = std::map<std::string, BackendSync>{{"old", {"pending", "", ""}}};
  item.SyncTargets = {{"p", "device", "d1", "queued", "", "", "", 1}};
  MustInsert(item);
  auto rev = store_->SetSyncState("s", "synced", {}, {}, 50);
  ASSERT_TRUE(rev);
  EXPECT_EQ(*rev, 2u);
  HistoryItem got = *store_->GetHistory("s", 0, false);
  EXPECT_FALSE(got.BackendStates);        // an empty map removes every backend row
  ASSERT_EQ(got.SyncTargets.size(), 1u);  // an empty target list leaves the stored ones
  EXPECT_EQ(got.SyncState, "synced");
  EXPECT_EQ(got.Revision, 2u);
  EXPECT_EQ(got.UpdatedMs, 50);
  EXPECT_TRUE(store_->SetSyncState("zz", "x", {}, {}, 1).error().Is(kErrNoHistoryItem));
  EXPECT_EQ(*store_->HistoryRevision(), 2u);
}

TEST_F(SyncStateTest, InterruptPendingLeavesNothingInFlight) {
  // Nothing pending and nothing in flight: no change, the revision stays.
  MustInsert(TextItem("idle", "x", 1));
  auto idle = store_->InterruptPending(100);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->empty());
  EXPECT_EQ(*store_->HistoryRevision(), 1u);

  // Stale in-flight rows of an item that is no longer pending are interrupted too.
  HistoryItem quiet = TextItem("quiet", "x", 2);
  quiet.BackendStates = std::map<std::string, BackendSync>{{"p", {"pending", "", ""}}};
  quiet.SyncTargets = {{"p", "device", "d1", "sending", "", "", "", 1}};
  MustInsert(quiet);
  auto stale = store_->InterruptPending(100);
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->empty());
  EXPECT_EQ(*store_->HistoryRevision(), 3u);
  EXPECT_EQ(RawOne(path_, "SELECT state FROM clip_item_sync"), "interrupted");
  EXPECT_EQ(RawOne(path_, "SELECT state, updated_ms FROM clip_item_sync_targets"),
            "interrupted|100");

  HistoryItem busy = TextItem("busy", "y", 3);
  busy.SyncState = "pending";
  busy.BackendStates = std::map<std::string, BackendSync>{{"p", {"pending", "", ""}}};
  MustInsert(busy);
  auto ids = store_->InterruptPending(200);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::string>{"busy"});
  EXPECT_EQ(*store_->HistoryRevision(), 5u);
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM clip_item_sync WHERE state = 'pending'"), "0");
  HistoryItem b = *store_->GetHistory("busy", 0, false);
  EXPECT_EQ(b.SyncState, "interrupted");
  EXPECT_EQ(b.Revision, 2u);
  EXPECT_EQ(b.UpdatedMs, 200);
}

TEST_F(SyncStateTest, ExpiryDeletesDueItemsOnly) {
  HistoryItem due = TextItem("due", "x", 1);
  due.ExpiresMs = 100;
  due.Parts[0].Blob = "b1";
  MustInsert(due);
  MustInsert(TextItem("keep", "y", 2));
  auto nothing = store_->ExpiredHistory(99);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->IDs.empty());
  EXPECT_EQ(nothing->Revision, 2u);
  auto expired = store_->ExpiredHistory(100);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->IDs, std::vector<std::string>{"due"});
  EXPECT_EQ(expired->Blobs, std::vector<std::string>{"b1"});
  EXPECT_EQ(expired->Revision, 3u);
  EXPECT_TRUE(store_->GetHistory("keep", 0, false));
}

TEST_F(SyncStateTest, DedupWindowAndReceipts) {
  const int64_t ttl = 100;
  ASSERT_TRUE(store_->PutDedup(Dedup{{"dev", "t", "v"}, "sig", 1000, ttl, 100}));
  EXPECT_TRUE(*store_->HasDedup({"dev", "t", "v"}, 1099, ttl));
  // Written exactly ttl ago: outside the window.
  EXPECT_FALSE(*store_->HasDedup({"dev", "t", "v"}, 1100, ttl));
  ASSERT_TRUE(store_->InsertHistoryDedup(Dedup{{"dev", "t", "v2"}, "sig", 1000, ttl, 100},
                                         TextItem("r", "x", 1)));
  ASSERT_TRUE(store_->PutDedup(Dedup{{"dev", "t", "v3"}, "other", 1000, ttl, 100}));
  struct Case {
    const char* name;
    std::string signature;
    RelayReceipt want;
  };
  for (const Case& c : {Case{"committed wins over another signature", "sig", RelayReceiptCommitted},
                        Case{"only another signature", "third", RelayReceiptOtherSignature}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*store_->LookupRelayReceipt("dev", "t", c.signature, 1050, ttl), c.want);
  }
  ASSERT_TRUE(store_->PutDedup(Dedup{{"dev", "t2", "relay-discard:s2"}, "s2", 1000, ttl, 100}));
  ASSERT_TRUE(store_->PutDedup(Dedup{{"dev", "t2", "unsigned"}, "", 1000, ttl, 100}));
  EXPECT_EQ(*store_->LookupRelayReceipt("dev", "t2", "s2", 1050, ttl), RelayReceiptDiscarded);
  EXPECT_EQ(*store_->LookupRelayReceipt("dev", "t9", "s2", 1050, ttl), RelayReceiptNone);
  EXPECT_TRUE(*store_->HasOtherDedupView({"dev", "t2", "relay-discard:s2"}, "x", 1050, ttl));
  EXPECT_FALSE(
      *store_->HasOtherDedupView({"dev", "t2", "relay-discard:s2"}, "unsigned", 1050, ttl));
  // Pruning keeps the newest Max rows.
  ASSERT_TRUE(store_->PutDedup(Dedup{{"dev", "t3", "a"}, "", 1060, ttl, 2}));
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM sync_dedup"), "2");
  ASSERT_TRUE(store_->DeleteDedup({"dev", "t3", "a"}));
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM sync_dedup"), "1");
}

TEST_F(SyncStateTest, OrdinaryReceiveDedup) {
  const int64_t ttl = 100;
  auto none = *store_->LookupOrdinaryReceiveDedup({"d", "t", "v"}, 1000, ttl);
  EXPECT_FALSE(none.Seen || none.Committed || none.OnlyHedge);
  ASSERT_TRUE(store_->PutDedup(Dedup{{"d", "t", "hedge:v"}, "", 1000, ttl, 100}));
  auto hedge = *store_->LookupOrdinaryReceiveDedup({"d", "t", "v"}, 1000, ttl);
  EXPECT_FALSE(hedge.Seen);
  EXPECT_FALSE(hedge.Committed);
  EXPECT_TRUE(hedge.OnlyHedge);
  ASSERT_TRUE(store_->PutDedup(Dedup{{"d", "t", "v"}, "", 1000, ttl, 100}));
  auto seen = *store_->LookupOrdinaryReceiveDedup({"d", "t", "v"}, 1000, ttl);
  EXPECT_TRUE(seen.Seen);
  EXPECT_FALSE(seen.Committed);
  EXPECT_FALSE(seen.OnlyHedge);
  // An uncommitted row becomes committed by a committed write.
  ASSERT_TRUE(store_->InsertHistoryDedup(Dedup{{"d", "t", "v"}, "", 1010, ttl, 100},
                                         TextItem("x", "x", 1)));
  EXPECT_TRUE(store_->LookupOrdinaryReceiveDedup({"d", "t", "v"}, 1020, ttl)->Committed);
}

TEST_F(SyncStateTest, CleanupCandidates) {
  HistoryItem fav = TextItem("fav", "x", 1);
  fav.Tags = {"favorite"};
  MustInsert(fav);
  HistoryItem cached = TextItem("cached", "x", 2);
  cached.Parts = {HistoryPart{"file", "", "a", 5, {}, "", "cache:f1", ""}};
  MustInsert(cached);
  auto newest = MustInsert(TextItem("new", "x", 3));
  auto ids = [&](const std::vector<std::string>& prot, int64_t exclude, std::string_view mode,
                 int64_t created_at_most = 0) {
    std::vector<std::string> out;
    auto items = store_->HistoryCleanupCandidates(prot, exclude, 10, mode, created_at_most);
    EXPECT_TRUE(items) << items.error().message();
    if (!items) return out;
    for (const auto& i : *items) out.push_back(i.ID);
    return out;
  };
  EXPECT_EQ(ids({}, 0, ""), (std::vector<std::string>{"fav", "cached", "new"}));
  EXPECT_EQ(ids({"favorite"}, newest.Seq, ""), (std::vector<std::string>{"cached"}));
  EXPECT_EQ(ids({}, 0, "cache"), (std::vector<std::string>{"cached"}));
  EXPECT_EQ(ids({}, 0, "owned"), (std::vector<std::string>{"fav", "new"}));
  EXPECT_EQ(ids({}, 0, "other"), (std::vector<std::string>{"fav", "cached", "new"}));
  // Only those created at or before a time, still oldest first by creation, whatever order they
  // were stored in.
  MustInsert(TextItem("late-old", "x", 2));
  EXPECT_EQ(ids({}, 0, "", 2), (std::vector<std::string>{"fav", "cached", "late-old"}));
  EXPECT_EQ(ids({"favorite"}, 0, "", 2), (std::vector<std::string>{"cached", "late-old"}));
  EXPECT_EQ(ids({}, 0, "", 3), (std::vector<std::string>{"fav", "cached", "late-old", "new"}));
  EXPECT_EQ(*store_->CleanupHistoryCount({}), 4);
  EXPECT_EQ(*store_->CleanupHistoryCount({"favorite"}), 3);
}

// Count candidates come in the history's listed order, oldest first, whatever creation times a
// wrong clock gave them.
TEST_F(SyncStateTest, CountCandidatesFollowTheListedOrder) {
  MustInsert(TextItem("first", "x", 5'000));
  HistoryItem fav = TextItem("fav", "x", 6'000);
  fav.Tags = {"favorite"};
  MustInsert(fav);
  MustInsert(TextItem("dated-1970", "x", 10));
  auto last = MustInsert(TextItem("dated-later-1970", "x", 20));
  auto ids = [&](const std::vector<std::string>& prot, int64_t exclude, int limit) {
    std::vector<std::string> out;
    auto items = store_->HistoryCountCandidates(prot, exclude, limit);
    EXPECT_TRUE(items) << items.error().message();
    if (!items) return out;
    for (const auto& i : *items) out.push_back(i.ID);
    return out;
  };
  EXPECT_EQ(ids({}, 0, 10),
            (std::vector<std::string>{"first", "fav", "dated-1970", "dated-later-1970"}));
  EXPECT_EQ(ids({"favorite"}, last.Seq, 10), (std::vector<std::string>{"first", "dated-1970"}));
  EXPECT_EQ(ids({"favorite"}, 0, 1), std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace zuvi::store
