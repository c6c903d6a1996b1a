#include <gtest/gtest.h>

#include "internal/store/internal.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

using testing::RawOne;

class HistoryTest : public testing::StoreTest {
 protected:
  std::vector<std::string> ListIDs(HistoryQuery q) {
    if (q.Limit == 0) q.Limit = 100;
    auto page = store_->ListHistory(ctx_, q);
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::string> ids;
    if (page) {
      for (const auto& item : page->Items) ids.push_back(item.ID);
    }
    return ids;
  }
};

TEST_F(HistoryTest, InsertStoresEveryRowAndRaisesTheRevisionByOne) {
  HistoryItem item = TextItem("h1", "hello", 1000);
  item.UpdatedMs = 500;  // older than creation: stored as the creation time
  item.Tags = {"a", "b"};
  item.BackendStates = std::map<std::string, BackendSync>{{"peer", {"pending", "first", ""}}};
  item.SyncTargets = {{"peer", "device", "d1", "queued", "", "", "", 5},
                      {"peer", "device", "d1", "sending", "recv", "lan", "", 6}};
  item.SourceApplication = {1, 2, 3};
  auto r = MustInsert(item);
  EXPECT_EQ(r.Revision, 1u);
  EXPECT_EQ(*store_->HistoryRevision(), 1u);

  auto got = store_->GetHistory("h1", 0, true);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Seq, r.Seq);
  EXPECT_EQ(got->Revision, 1u);
  EXPECT_EQ(got->SyncState, "not_requested");
  EXPECT_EQ(got->UpdatedMs, 1000);
  EXPECT_EQ(got->Tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(got->Parts.size(), 1u);
  EXPECT_EQ(std::string(got->Parts[0].Inline.begin(), got->Parts[0].Inline.end()), "hello");
  ASSERT_TRUE(got->BackendStates);
  EXPECT_EQ(got->BackendStates->at("peer").Disposition, "first");
  // Two targets with one key leave the later entry's values.
  ASSERT_EQ(got->SyncTargets.size(), 1u);
  EXPECT_EQ(got->SyncTargets[0].State, "sending");
  EXPECT_EQ(got->SyncTargets[0].TransportRoute, "lan");
  EXPECT_EQ(got->SourceApplication, (Bytes{1, 2, 3}));
  // Without the inline flag the data stays out.
  auto lean = store_->GetHistory("h1", 0, false);
  ASSERT_TRUE(lean);
  EXPECT_TRUE(lean->Parts[0].Inline.empty());
}

// An item is read by its ID through the ID's index, not by walking every order row (a scan of
// the whole history at each read of one item).
TEST_F(HistoryTest, AnItemIsReadByItsIDWithoutWalkingTheHistory) {
  MustInsert(TextItem("a", "x", 5000));
  MustInsert(TextItem("b", "y", 2000));
  for (const char* id : {"a", "b"}) {
    auto got = store_->GetHistory(id, 0, false);
    ASSERT_TRUE(got) << id << ": " << got.error().message();
    EXPECT_EQ(got->ID, id);
  }
  EXPECT_FALSE(store_->GetHistory("missing", 0, false));
  const std::string plan = "EXPLAIN QUERY PLAN SELECT " +
                           std::string(internal::kItemColumns.text()) +
                           std::string(internal::kItemByIDFrom.text()) + " WHERE i.id = 'a'";
  const std::vector<std::string> steps = testing::RawRows(path_, plan);
  ASSERT_FALSE(steps.empty());
  for (const std::string& step : steps) EXPECT_EQ(step.find("SCAN"), std::string::npos) << step;
}

TEST_F(HistoryTest, OrderTimeSortsNewCapturesFirstAndImportsByTheirTime) {
  MustInsert(TextItem("new", "x", 5000));
  // A capture older than what is shown still sorts first; equal order times by seq.
  MustInsert(TextItem("late", "y", 1000));
  HistoryItem imported = TextItem("old", "z", 10);
  imported.ImportSource = "v1";
  imported.ImportRecord = "r1";
  MustInsert(imported);
  EXPECT_EQ(ListIDs({}), (std::vector<std::string>{"late", "new", "old"}));
  auto late = store_->GetHistory("late", 0, false);
  EXPECT_EQ(late->OrderMs, 5000);
  auto limits = store_->HistoryImportLimits();
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->MaxItems, 3 + 1000);
  EXPECT_EQ(limits->MaxBytes, 3 + 1073741824LL);
  EXPECT_EQ(limits->MaxStoredBytes, 3 + 8589934592LL);
  EXPECT_EQ(**store_->LookupHistoryImport("v1", "r1"), "old");
}

TEST_F(HistoryTest, FailedInsertLeavesNothingBehind) {
  HistoryItem first = TextItem("a", "x", 1);
  first.ImportSource = "v1";
  first.ImportRecord = "r1";
  first.Tags = {"t"};
  MustInsert(first);
  const std::string before = RawOne(path_,
                                    "SELECT (SELECT count(*) FROM clip_items) || '/' || (SELECT "
                                    "count(*) FROM clip_item_parts) || '/' || (SELECT count(*) "
                                    "FROM history_search_docs) || '/' || (SELECT reserved FROM "
                                    "history_search_totals) || '/' || (SELECT count(*) FROM "
                                    "history_labels)");
  struct Case {
    const char* name;
    HistoryItem item;
  };
  HistoryItem same_record = TextItem("b", "y", 2);
  same_record.ImportSource = "v1";
  same_record.ImportRecord = "r1";
  same_record.Tags = {"fresh"};
  HistoryItem twice_tagged = TextItem("c", "z", 3);
  twice_tagged.Tags = {"dup", "dup"};
  HistoryItem same_id = TextItem("a", "w", 4);
  for (const Case& c : {Case{"import record taken", same_record},
                        Case{"tag listed twice", twice_tagged}, Case{"id taken", same_id}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(store_->InsertHistory(c.item));
    EXPECT_EQ(*store_->HistoryRevision(), 1u);
  }
  EXPECT_EQ(RawOne(path_,
                   "SELECT (SELECT count(*) FROM clip_items) || '/' || (SELECT count(*) FROM "
                   "clip_item_parts) || '/' || (SELECT count(*) FROM history_search_docs) || '/' "
                   "|| (SELECT reserved FROM history_search_totals) || '/' || (SELECT count(*) "
                   "FROM history_labels)"),
            before);
}

TEST_F(HistoryTest, ListPagesThroughTheFilterFromOneSnapshot) {
  for (int i = 1; i <= 6; ++i) {
    HistoryItem item = TextItem("i" + std::to_string(i), "x", i * 100);
    if (i % 2 == 0) item.Kind = "image";
    if (i == 3) {
      item.OriginKind = "remote_device";
      item.DeviceID = "d1";
    }
    if (i >= 4) item.Tags = {"keep"};
    if (i == 5) item.Tags = {"keep", "work"};
    if (i == 6) item.ExpiresMs = 2000;
    MustInsert(item);
  }
  struct Case {
    const char* name;
    HistoryQuery q;
    std::vector<std::string> want;
  };
  auto q = [](auto fill) {
    HistoryQuery h;
    fill(h);
    return h;
  };
  const std::vector<Case> cases = {
      {"everything", {}, {"i6", "i5", "i4", "i3", "i2", "i1"}},
      {"kinds", q([](HistoryQuery& h) { h.Filter.Kinds = {"image"}; }), {"i6", "i4", "i2"}},
      {"origin kinds",
       q([](HistoryQuery& h) { h.Filter.OriginKinds = {"remote_device"}; }),
       {"i3"}},
      {"device", q([](HistoryQuery& h) { h.Filter.DeviceID = "d1"; }), {"i3"}},
      {"all tags required",
       q([](HistoryQuery& h) {
         h.Filter.Tags = {"keep", "work"};
       }),
       {"i5"}},
      {"created range",
       q([](HistoryQuery& h) {
         h.Filter.FromMs = 200;
         h.Filter.BeforeMs = 400;
       }),
       {"i3", "i2"}},
      {"expired left out",
       q([](HistoryQuery& h) { h.NowMs = 2000; }),
       {"i5", "i4", "i3", "i2", "i1"}},
      {"upper", q([](HistoryQuery& h) { h.Upper = 2; }), {"i2", "i1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListIDs(c.q), c.want);
  }
  // Paging by key: items inserted after the first page never shift the later pages.
  HistoryQuery first;
  first.Limit = 2;
  auto p1 = store_->ListHistory(ctx_, first);
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->Upper, 6);
  EXPECT_EQ(p1->Revision, 6u);
  MustInsert(TextItem("i7", "x", 9999));
  HistoryQuery next;
  next.Limit = 2;
  next.Upper = p1->Upper;
  next.After = p1->Items.back().Seq;  // AfterTime looked up from the cursor item
  EXPECT_EQ(ListIDs(next), (std::vector<std::string>{"i4", "i3"}));
  next.AfterTime = p1->Items.back().OrderMs;
  EXPECT_EQ(ListIDs(next), (std::vector<std::string>{"i4", "i3"}));
}

TEST_F(HistoryTest, EmptyStoreListsNothing) {
  HistoryQuery q;
  q.Limit = 10;
  auto page = store_->ListHistory(ctx_, q);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->Items.empty());
  EXPECT_EQ(page->Upper, 0);
  EXPECT_EQ(page->Revision, 0u);
}

TEST_F(HistoryTest, ExpiredItemIsAbsentOnlyWithATime) {
  HistoryItem item = TextItem("e", "x", 1);
  item.ExpiresMs = 100;
  MustInsert(item);
  EXPECT_TRUE(store_->GetHistory("e", 0, false));
  EXPECT_TRUE(store_->GetHistory("e", 99, false));
  auto gone = store_->GetHistory("e", 100, false);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(kErrNoHistoryItem));
}

TEST_F(HistoryTest, UpdateUnderRevisions) {
  HistoryItem item = TextItem("u", "x", 1);
  item.Tags = {"a", "b"};
  item.ExpiresMs = 50;
  MustInsert(item);
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> tags;
    std::optional<int64_t> expires;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"nothing given", std::nullopt, std::nullopt, false},
      {"same tags and expiry", std::vector<std::string>{"a", "b"}, 50, false},
      {"same tags, other order", std::vector<std::string>{"b", "a"}, std::nullopt, true},
      {"empty list removes tags", std::vector<std::string>{}, std::nullopt, true},
      {"expiry removed", std::nullopt, 0, true},
  };
  uint64_t item_rev = 1;
  uint64_t hist_rev = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(1);
    auto r = store_->UpdateHistory("u", item_rev, c.tags, c.expires, 40);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Changed, c.changed);
    if (c.changed) {
      ++item_rev;
      ++hist_rev;
      EXPECT_EQ(r->Item.UpdatedMs, 40);
    }
    EXPECT_EQ(r->Item.Revision, item_rev);
    EXPECT_EQ(r->Revision, hist_rev);
    EXPECT_EQ(*store_->HistoryRevision(), hist_rev);
  }
  auto stale = store_->UpdateHistory("u", 1, std::vector<std::string>{"z"}, std::nullopt, 40);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(kErrHistoryRevision));
  auto missing = store_->UpdateHistory("nope", 1, std::nullopt, std::nullopt, 40);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kErrNoHistoryItem));
  EXPECT_EQ(*store_->HistoryRevision(), hist_rev);
  auto got = store_->GetHistory("u", 0, false);
  EXPECT_TRUE(got->Tags.empty());
  EXPECT_EQ(got->ExpiresMs, 0);
}

TEST_F(HistoryTest, DeleteReportsBlobsAndKeepsLabels) {
  HistoryItem item = TextItem("d", "x", 1);
  item.Tags = {"keep-me"};
  HistoryPart a{"rep", "image/png", "", 10, {}, "blob1", "", ""};
  HistoryPart b{"rep", "image/png", "", 10, {}, "blob1", "", ""};
  item.Parts = {a, b};
  MustInsert(item);
  MustInsert(TextItem("other", "y", 2));
  EXPECT_TRUE(*store_->BlobInUse("blob1"));
  EXPECT_EQ(*store_->ReferencedBlobs(), (std::set<std::string>{"blob1"}));
  auto stale = store_->DeleteHistory("d", 7);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(kErrHistoryRevision));
  auto del = store_->DeleteHistory("d", 0);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->Blobs, (std::vector<std::string>{"blob1", "blob1"}));
  EXPECT_EQ(del->Revision, 3u);
  EXPECT_FALSE(*store_->BlobInUse("blob1"));
  EXPECT_EQ(*store_->ListHistoryTags(ctx_), (std::vector<std::string>{"keep-me"}));
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM clip_item_order"), "1");
  auto again = store_->DeleteHistory("d", 0);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kErrNoHistoryItem));
}

TEST_F(HistoryTest, DedupRowsWithTheItemAndItsRollback) {
  Dedup d{{"dev", "t1", "v1"}, "", 1000, 100, 10};
  auto r = store_->InsertHistoryDedup(d, TextItem("r", "x", 1));
  ASSERT_TRUE(r);
  auto seen = store_->LookupDedup(d.Key, 1050, 100);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->Seen);
  EXPECT_TRUE(seen->Committed);
  // Inside the window and committed: a second write does not overwrite it.
  ASSERT_TRUE(store_->PutDedup(Dedup{d.Key, "sig", 1050, 100, 10}));
  EXPECT_EQ(RawOne(path_, "SELECT created_ms, history_committed FROM sync_dedup"), "1000|1");
  auto rb = store_->RollbackHistoryDedup("r", d.Key);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->Revision, 2u);
  EXPECT_FALSE(store_->LookupDedup(d.Key, 1050, 100)->Seen);
  // Rolling back an item that is gone still removes the row, moving nothing.
  ASSERT_TRUE(store_->PutDedup(d));
  auto gone = store_->RollbackHistoryDedup("r", d.Key);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->Revision, 0u);
  EXPECT_TRUE(gone->Blobs.empty());
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM sync_dedup"), "0");
  EXPECT_EQ(*store_->HistoryRevision(), 2u);
}

TEST_F(HistoryTest, TotalsLeaveOutFilesKeptByReference) {
  HistoryItem item = TextItem("t", "hello", 1);  // 5 bytes inline
  item.Parts.push_back(HistoryPart{"file", "", "a.bin", 1000, {}, "", "cache:f1", "1000"});
  item.Parts.push_back(HistoryPart{"file", "", "b.bin", 70, {}, "blob2", "", ""});
  item.SourceApplication = {1, 2, 3};
  MustInsert(item);
  auto totals = store_->HistoryTotals();
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->Items, 1);
  EXPECT_EQ(totals->Bytes, 5 + 70 + 3);
}

}  // namespace
}  // namespace zuvi::store
