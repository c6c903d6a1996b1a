#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <tuple>

#include "base/defer.h"
#include "internal/store/internal.h"
#include "internal/store/power_cut_test_util.h"
#include "internal/store/process_end_test_util.h"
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

  // The query plan of sql finds its rows through indexes: no step scans a table.
  void ExpectNoScan(const db::Sql& sql) {
    const std::vector<std::string> plan =
        testing::RawRows(path_, "EXPLAIN QUERY PLAN " + std::string(sql.text()));
    ASSERT_FALSE(plan.empty());
    for (const std::string& step : plan) {
      SCOPED_TRACE(step);
      EXPECT_EQ(step.find("SCAN"), std::string::npos);
    }
  }

  // Gives the item an annotation of plugin "p": a payload of 2 bytes and an asset of 9 in blob.
  bool Annotate(const std::string& id, const std::string& blob) {
    SaveEnrichmentInput in;
    in.ItemID = id;
    in.PluginID = "p";
    in.PluginVersion = "1";
    in.Status = "ok";
    in.NowMs = 10;
    Annotation ann;
    ann.Type = "qr";
    ann.PayloadJSON = {'{', '}'};
    ann.Assets = {AnnotationAsset{"img", "image/png", blob, 9}};
    in.Annotations = {ann};
    auto saved = store_->SaveEnrichment(in);
    EXPECT_TRUE(saved) << saved.error().message();
    return saved.has_value();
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

// A page's items each get exactly their own tags, parts (in order) and sync rows, whether the
// page's items are neighbours, close with others between them, or far apart.
TEST_F(HistoryTest, EveryPageItemGetsExactlyItsOwnRows) {
  auto tag_of = [](int n) { return "t" + std::to_string(n); };
  for (int n = 1; n <= 12; ++n) {
    HistoryItem item = TextItem("i" + std::to_string(n), "text " + std::to_string(n), n);
    item.Tags = {tag_of(n)};
    if (n % 2 == 0) item.Tags.push_back("even");
    if (n == 1 || n == 12) item.Tags.push_back("far");
    std::sort(item.Tags.begin(), item.Tags.end());
    item.Parts.push_back(
        HistoryPart{"rep", "text/html", "p" + std::to_string(n), n, {}, "", "", ""});
    item.BackendStates.emplace();
    (*item.BackendStates)["b" + std::to_string(n)] = BackendSync{"sent", "", ""};
    item.SyncTargets.push_back(
        TargetSync{"b", "device", "d" + std::to_string(n), "sent", "", "", "", n});
    MustInsert(item);
  }
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    std::vector<int> want;  // newest first
  };
  const std::vector<Case> cases = {
      {"neighbours", {}, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"others between them", {"even"}, {12, 10, 8, 6, 4, 2}},
      {"far apart", {"far"}, {12, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryQuery q;
    q.Limit = 100;
    q.Filter.Tags = c.tags;
    auto page = store_->ListHistory(ctx_, q);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Items.size(), c.want.size());
    for (size_t k = 0; k < c.want.size(); ++k) {
      const int n = c.want[k];
      const HistoryItem& item = page->Items[k];
      SCOPED_TRACE(item.ID);
      EXPECT_EQ(item.ID, "i" + std::to_string(n));
      std::vector<std::string> tags = {tag_of(n)};
      if (n % 2 == 0) tags.push_back("even");
      if (n == 1 || n == 12) tags.push_back("far");
      std::sort(tags.begin(), tags.end());
      EXPECT_EQ(item.Tags, tags);
      ASSERT_EQ(item.Parts.size(), 2u);
      EXPECT_EQ(item.Parts[0].MIME, "text/plain");
      EXPECT_TRUE(item.Parts[0].Inline.empty());  // a page carries no inline bytes
      EXPECT_EQ(item.Parts[1].Name, "p" + std::to_string(n));
      ASSERT_TRUE(item.BackendStates);
      EXPECT_EQ(item.BackendStates->size(), 1u);
      EXPECT_TRUE(item.BackendStates->contains("b" + std::to_string(n)));
      ASSERT_EQ(item.SyncTargets.size(), 1u);
      EXPECT_EQ(item.SyncTargets[0].TargetID, "d" + std::to_string(n));
      EXPECT_EQ(item.SyncTargets[0].UpdatedMs, n);
    }
  }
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

TEST_F(HistoryTest, ABatchDeleteChecksEachItemsRevisionAndCommitsOnce) {
  HistoryItem a = TextItem("a", "aaa", 1);
  a.Tags = {"t"};
  a.Parts.push_back(HistoryPart{"rep", "image/png", "", 10, {}, "ba1", "", ""});
  a.Parts.push_back(HistoryPart{"rep", "image/png", "", 20, {}, "ba2", "", ""});
  const int64_t a_seq = MustInsert(a).Seq;
  HistoryItem b = TextItem("b", "bb", 2);
  b.SourceApplication = {1, 2, 3};
  const int64_t b_seq = MustInsert(b).Seq;
  ASSERT_TRUE(Annotate("b", "bA"));
  MustInsert(TextItem("c", "c", 3));
  MustInsert(TextItem("d", "d", 4));
  ASSERT_TRUE(store_->UpdateHistory("c", 1, std::vector<std::string>{"x"}, std::nullopt, 5));
  const int64_t shares = *store_->HistoryItemBytes(a_seq) + *store_->HistoryItemBytes(b_seq);
  const int64_t bytes_before = store_->HistoryTotals()->Bytes;
  const uint64_t revision_before = *store_->HistoryRevision();

  const uint64_t b_revision = store_->GetHistory("b", 0, false)->Revision;
  const std::vector<HistoryDeletion> batch = {
      {"a", 0}, {"c", 1}, {"b", b_revision}, {"gone", 0}, {"a", 0}};
  auto res = store_->DeleteHistoryItems(batch);
  ASSERT_TRUE(res) << res.error().message();
  using O = DeletionOutcome;
  EXPECT_EQ(res->Outcomes,
            (std::vector<O>{O::kDeleted, O::kStale, O::kDeleted, O::kMissing, O::kMissing}));
  EXPECT_EQ(res->Blobs, (std::vector<std::string>{"ba1", "ba2", "bA"}));
  EXPECT_EQ(res->Revision, revision_before + 1);
  EXPECT_EQ(*store_->HistoryRevision(), revision_before + 1);
  EXPECT_EQ(res->Bytes, shares);
  EXPECT_EQ(store_->HistoryTotals()->Bytes, bytes_before - shares);
  EXPECT_EQ(ListIDs({}), (std::vector<std::string>{"d", "c"}));
  EXPECT_EQ(store_->GetHistory("c", 0, false)->Revision, 2u);
  EXPECT_EQ(RawOne(path_,
                   "SELECT (SELECT count(*) FROM clip_item_parts) + (SELECT count(*) FROM "
                   "history_annotations) + (SELECT count(*) FROM history_search_docs)"),
            "4");
  EXPECT_FALSE(*store_->BlobInUse("bA"));

  // A batch that deletes nothing commits nothing.
  const std::vector<HistoryDeletion> idle = {{"c", 1}, {"a", 0}};
  auto none = store_->DeleteHistoryItems(idle);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->Outcomes, (std::vector<O>{O::kStale, O::kMissing}));
  EXPECT_EQ(none->Revision, 0u);
  EXPECT_EQ(*store_->HistoryRevision(), revision_before + 1);
}

// Stopping at the first stale item deletes what comes before it and leaves it and what follows.
TEST_F(HistoryTest, ABatchDeleteThatStopsAtAStaleItemLeavesItAndTheRest) {
  for (const char* id : {"a", "b", "c", "d"}) MustInsert(TextItem(id, id, 1));
  ASSERT_TRUE(store_->UpdateHistory("b", 1, std::vector<std::string>{"x"}, std::nullopt, 5));
  const std::vector<HistoryDeletion> batch = {{"gone", 1}, {"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}};
  auto res = store_->DeleteHistoryItems(batch, /*stop_at_stale=*/true);
  ASSERT_TRUE(res) << res.error().message();
  using O = DeletionOutcome;
  EXPECT_EQ(res->Outcomes, (std::vector<O>{O::kMissing, O::kDeleted, O::kStale}));
  EXPECT_NE(res->Revision, 0u);
  EXPECT_EQ(ListIDs({}), (std::vector<std::string>{"d", "c", "b"}));

  // Stale at once: nothing is deleted and nothing committed.
  const uint64_t revision = *store_->HistoryRevision();
  const std::vector<HistoryDeletion> first = {{"b", 1}, {"c", 1}};
  auto none = store_->DeleteHistoryItems(first, /*stop_at_stale=*/true);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->Outcomes, (std::vector<O>{O::kStale}));
  EXPECT_EQ(none->Revision, 0u);
  EXPECT_EQ(*store_->HistoryRevision(), revision);
  EXPECT_EQ(ListIDs({}), (std::vector<std::string>{"d", "c", "b"}));
}
// What a batch delete removed is in neither the database file nor its log afterwards, whichever
// way its documents left the indexes.
TEST_F(HistoryTest, ABatchDeleteLeavesNoDeletedTextInTheFiles) {
  auto file_holds = [&](const std::string& suffix, const std::string& text) {
    std::ifstream in(path_.string() + suffix, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
  };
  struct Case {
    const char* name;
    int items;
    int deleted;  // the newest ones stay
  };
  // All but one: the files are rewritten; two thirds: the indexes are rebuilt, the freed pages
  // overwritten; a few: one by one.
  const std::vector<Case> cases = {
      {"all but one", 100, 99}, {"two thirds", 90, 60}, {"a few items", 100, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HistoryDeletion> batch;
    for (int n = 0; n < c.items; ++n) {
      const std::string id = std::string(c.name) + std::to_string(n);
      // Long enough to need pages of its own, short enough to share one.
      const std::string marker = (n < c.deleted ? "gone-marker-" : "kept-marker-") + id;
      MustInsert(TextItem(id, marker + std::string(n % 2 == 0 ? 6000 : 10, 'x'), n));
      if (n < c.deleted) batch.push_back(HistoryDeletion{id, 0});
    }
    auto secure = [&] {
      auto lease = store_->WriteHandle().Acquire();
      return lease ? (*lease)->QueryInt64(ctx_, "PRAGMA secure_delete").value_or(-1) : -1;
    };
    const int64_t secure_before = secure();
    auto res = store_->DeleteHistoryItems(batch);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_TRUE(res->Erased);
    EXPECT_EQ(secure(), secure_before);  // later deletes overwrite their freed pages again
    for (const char* suffix : {"", "-wal"}) {
      EXPECT_FALSE(file_holds(suffix, "gone-marker-" + std::string(c.name))) << suffix;
    }
    EXPECT_TRUE(file_holds("", "kept-marker-" + std::string(c.name)));
  }
}

// A process that ends on the spot after a delete of nearly all of the history committed, before
// the files were rewritten without its freed pages and the log emptied, leaves the deleted text in
// them; the next open finishes the erasure, wherever between the commits the process ended.
TEST_F(HistoryTest, AnEraseCutShortByTheProcessEndingIsFinishedByTheNextOpen) {
  ASSERT_TRUE(store_->Close());
  store_.reset();
  constexpr int kItems = 100;
  const std::string gone = "gone-marker-";
  struct Case {
    const char* name;
    int commit;  // of the main database, from the delete's on, at which the process ends
  };
  const Case cases[] = {
      {"at the delete's commit", 1}, {"once rewritten", 2}, {"once the log was emptied", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = dir_ / std::to_string(c.commit);
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "zuvi.db";
    auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
      testing::InstallProcessEnders(link);
      auto s = Store::Open(path, clock_);
      if (!s || !(*s)->BuildShortIndex(ctx_)) link.Exit(2);
      std::vector<HistoryDeletion> batch;
      for (int n = 0; n < kItems; ++n) {
        const std::string id = "i" + std::to_string(n);
        const std::string text = (n + 1 < kItems ? gone : "kept-marker-") + id;
        if (!(*s)->InsertHistory(
                TextItem(id, text + std::string(n % 2 == 0 ? 6000 : 10, 'x'), n))) {
          link.Exit(3);
        }
        if (n + 1 < kItems) batch.push_back(HistoryDeletion{id, 0});
      }
      {
        auto lease = (*s)->WriteHandle().Acquire();
        const db::Value args[] = {db::V(int64_t{c.commit})};
        if (!lease || !lease->conn().Exec(ctx_, "SELECT zuvi_test_arm(?)", args)) link.Exit(4);
      }
      (void)(*s)->DeleteHistoryItems(batch);
      link.Exit(5);
    });
    ASSERT_TRUE(child) << child.error().message();
    auto ended = (*child)->Wait();
    ASSERT_TRUE(ended);
    ASSERT_EQ(*ended, 9) << "the child did not end at that commit";

    auto files_hold = [&](const std::string& text) {
      std::string bytes;
      for (const char* suffix : {"", "-wal"}) {
        std::ifstream in(path.string() + suffix, std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      return bytes.find(text) != std::string::npos;
    };
    if (c.commit == 1) EXPECT_TRUE(files_hold(gone));  // nothing was erased yet

    auto s = Store::Open(path, clock_);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_FALSE(files_hold(gone));
    EXPECT_TRUE(files_hold("kept-marker-"));
    EXPECT_EQ(RawOne(path, "PRAGMA integrity_check"), "ok");
    for (int n = 0; n < kItems; ++n) {
      EXPECT_EQ((*s)->GetHistory("i" + std::to_string(n), 0, false).has_value(), n + 1 == kItems)
          << n;
    }
    // Done once: the mark went with the erasure.
    auto owed = (*s)->Meta(internal::kRewriteOwedKey);
    ASSERT_TRUE(owed) << owed.error().message();
    EXPECT_FALSE(owed->has_value());
    EXPECT_TRUE((*s)->Close());
  }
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

TEST_F(HistoryTest, DeferredInsertsKeepTheConnectionsLevelAndSurviveClose) {
  const auto level = [&] {
    auto lease = store_->WriteHandle().Acquire();
    EXPECT_TRUE(lease);
    return lease ? *(*lease)->QueryInt64(ctx_, "PRAGMA synchronous") : -1;
  };
  const auto set_level = [&](int64_t l) {
    auto lease = store_->WriteHandle().Acquire();
    ASSERT_TRUE(lease);
    static const db::Sql kLevels[] = {"PRAGMA synchronous=OFF", "PRAGMA synchronous=NORMAL",
                                      "PRAGMA synchronous=FULL"};
    ASSERT_TRUE((*lease)->ExecScript(ctx_, kLevels[l]));
  };
  struct Case {
    int64_t start;
    Durability durability;
    bool duplicate;  // the insert fails
  };
  const std::vector<Case> cases = {
      {2, Durability::kDeferred, false}, {2, Durability::kDeferred, true},
      {2, Durability::kNow, false},      {1, Durability::kDeferred, false},
      {0, Durability::kDeferred, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.start << (c.duplicate ? " duplicate" : ""));
    set_level(c.start);
    const std::string id = c.duplicate ? "d0" : "d" + std::to_string(n++);
    auto r = store_->InsertHistory(TextItem(id, "x", n), c.durability);
    EXPECT_EQ(r.has_value(), !c.duplicate);
    EXPECT_EQ(level(), c.start);
  }
  set_level(2);
  ASSERT_TRUE(store_->Close());
  auto s = Store::Open(path_, clock_);
  ASSERT_TRUE(s) << s.error().message();
  store_ = std::move(*s);
  for (int i = 0; i < n; ++i) EXPECT_TRUE(store_->GetHistory("d" + std::to_string(i), 0, false));
}

TEST_F(HistoryTest, APowerCutLosesOnlyTheDeferredInsertsSinceTheLastDurableWrite) {
  ASSERT_TRUE(store_->Close());
  store_.reset();
  testing::PowerCutFS fs;
  std::vector<std::filesystem::path> copies;
  base::Defer cleanup([&] {
    // Before fs goes: every file it opened is closed.
    if (store_) (void)store_->Close();
    store_.reset();
    for (const auto& c : copies) std::filesystem::remove_all(c);
  });
  const auto open = [&](const std::filesystem::path& path) {
    auto s = Store::Open(path, clock_);
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(*s) : nullptr;
  };
  store_ = open(path_);
  ASSERT_TRUE(store_);
  const auto import = [&](const std::string& id, Durability d) {
    HistoryItem item = TextItem(id, "text of " + id, 1);
    item.ImportSource = "v1";
    item.ImportRecord = "r-" + id;
    auto r = store_->InsertHistory(item, d);
    ASSERT_TRUE(r) << r.error().message();
  };
  const std::vector<std::string> all = {"d0", "d1", "d2", "n3", "d4", "d5", "d6"};
  for (const std::string& id : all) {
    import(id, id[0] == 'n' ? Durability::kNow : Durability::kDeferred);
  }

  // What a cut copy holds: every import record with its item, the limits as counted.
  int cuts = 0;
  const auto cut_and_check = [&](size_t survivors) {
    SCOPED_TRACE(::testing::Message() << "cut " << cuts << ", " << survivors << " survive");
    const std::filesystem::path copy = dir_.string() + "-cut" + std::to_string(cuts++);
    copies.push_back(copy);
    ASSERT_TRUE(fs.CutPower(dir_.string(), copy.string()));
    auto s = open(copy / "zuvi.db");
    ASSERT_TRUE(s);
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(all[i]);
      auto rec = s->LookupHistoryImport("v1", "r-" + all[i]);
      ASSERT_TRUE(rec) << rec.error().message();
      EXPECT_EQ(rec->has_value(), i < survivors);
      EXPECT_EQ(s->GetHistory(all[i], 0, false).has_value(), i < survivors);
    }
    auto limits = s->HistoryImportLimits();
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->MaxItems, static_cast<int64_t>(survivors) + 1000);
    EXPECT_TRUE(s->Close());
  };
  // The durable insert carried the deferred ones before it; the ones after it are lost.
  cut_and_check(4);
  // Closing makes every insert durable.
  ASSERT_TRUE(store_->Close());
  cut_and_check(all.size());

  // A close that cannot make a deferred insert durable says so; the insert is not lost to a
  // later open as long as the system stays up.
  store_ = open(path_);
  ASSERT_TRUE(store_);
  import("d7", Durability::kDeferred);
  fs.FailFlushes(true);
  EXPECT_FALSE(store_->Close());
  fs.FailFlushes(false);
  store_ = open(path_);
  ASSERT_TRUE(store_);
  EXPECT_TRUE(store_->GetHistory("d7", 0, false));
}

TEST_F(HistoryTest, OneItemIsFoundWithoutWalkingTheHistory) {
  for (int i = 0; i < 3; ++i) MustInsert(TextItem("i" + std::to_string(i), "x", i));
  ExpectNoScan(internal::kItemByID);
  auto item = store_->GetHistory("i1", 0, false);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->CreatedMs, 1);
  EXPECT_EQ(item->OrderMs, 1);
}

TEST_F(HistoryTest, OnePartIsReadByTheItemsIDAndThePartsKeyAlone) {
  ExpectNoScan(internal::kItemPartByID);
  // The rows counted below are the write handle's: the short-term index's background build reads
  // there too, whenever a busy machine lets it run, so this store builds none.
  ASSERT_TRUE(store_->Close());
  OpenOptions no_build;
  no_build.build_short_index = false;
  auto reopened = Store::Open(path_, clock_, no_build);
  ASSERT_TRUE(reopened) << reopened.error().message();
  store_ = std::move(*reopened);
  // Parts of every stored shape, enough of them that a read of all would show in the rows.
  HistoryItem item = TextItem("many", "first", 5);
  for (int i = 1; i < 300; ++i) {
    HistoryPart p;
    p.Kind = i % 2 ? "file" : "rep";
    p.MIME = "application/x-" + std::to_string(i);
    p.Name = "f" + std::to_string(i);
    p.Size = i;
    p.Blob = i % 3 ? "" : "blob" + std::to_string(i);
    p.Ref = i % 5 ? "" : "cache:" + std::to_string(i);
    p.Version = "v" + std::to_string(i);
    if (i % 7 == 0) p.Inline = {'x', static_cast<uint8_t>(i)};
    item.Parts.push_back(std::move(p));
  }
  MustInsert(item);
  HistoryItem expiring = TextItem("expiring", "soon", 6);
  expiring.ExpiresMs = 1000;
  MustInsert(expiring);
  MustInsert(TextItem("one", "only", 7));

  auto whole = store_->GetHistory("many", 0, true);
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->Parts.size(), 300u);
  for (size_t n : {size_t{0}, size_t{7}, size_t{150}, size_t{299}}) {
    SCOPED_TRACE(n);
    auto one = store_->GetHistoryPart(ctx_, "many", n, 999);
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(one->ID, "many");
    EXPECT_EQ(one->Revision, whole->Revision);
    EXPECT_EQ(one->TotalBytes, whole->TotalBytes);
    EXPECT_EQ(one->SyncBlocked, whole->SyncBlocked);
    ASSERT_EQ(one->Parts.size(), 1u);
    const HistoryPart& got = one->Parts[0];
    const HistoryPart& want = whole->Parts[n];
    EXPECT_EQ(std::tie(got.Kind, got.MIME, got.Name, got.Size, got.Inline, got.Blob, got.Ref,
                       got.Version),
              std::tie(want.Kind, want.MIME, want.Name, want.Size, want.Inline, want.Blob, want.Ref,
                       want.Version));
  }
  // The rows read for the last part of 300 are the rows read for the part of a one-part item.
  auto rows_for = [&](std::string_view id, size_t n) {
    const int64_t before = store_->WriteHandle().RowsRead();
    EXPECT_TRUE(store_->GetHistoryPart(ctx_, id, n, 0));
    return store_->WriteHandle().RowsRead() - before;
  };
  EXPECT_EQ(rows_for("many", 299), rows_for("one", 0));

  struct Refusal {
    std::string id;
    size_t part;
    int64_t now;
    const base::ErrorKind* kind;
  };
  const std::vector<Refusal> refusals = {
      {"many", 300, 0, &kErrNoHistoryPart},
      {"many", SIZE_MAX, 0, &kErrNoHistoryPart},
      {"nope", 0, 0, &kErrNoHistoryItem},
      {"expiring", 0, 1000, &kErrNoHistoryItem},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.id + " " + std::to_string(r.part));
    auto got = store_->GetHistoryPart(ctx_, r.id, r.part, r.now);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*r.kind)) << got.error().message();
  }
  EXPECT_TRUE(store_->GetHistoryPart(ctx_, "expiring", 0, 999)) << "not yet expired";
}

TEST_F(HistoryTest, WhetherABlobIsInUseIsAnsweredFromTheBlobIndexes) {
  MustInsert(TextItem("t", "x", 1));
  const std::vector<std::string> plan = testing::RawRows(
      path_, "EXPLAIN QUERY PLAN " + std::string(internal::kBlobReferences.text()));
  ASSERT_FALSE(plan.empty());
  for (const std::string& step : plan) {
    SCOPED_TRACE(step);
    EXPECT_EQ(step.find("SCAN clip_item_parts"), std::string::npos);
    EXPECT_EQ(step.find("SCAN history_annotation_assets"), std::string::npos);
  }
  EXPECT_FALSE(*store_->BlobInUse("nowhere"));
  EXPECT_TRUE(*store_->BlobInUse("")) << "an empty name is never a blob to remove";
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

TEST_F(HistoryTest, OneItemsShareOfTheTotalsCountsWhatTheTotalsCount) {
  struct Case {
    std::string name;
    HistoryItem item;
    int64_t want;
  };
  std::vector<Case> cases;
  cases.push_back({"inline text", TextItem("text", "hello", 1), 5});
  {
    HistoryItem files = TextItem("files", "ab", 2);
    files.Parts.push_back(HistoryPart{"file", "", "kept.bin", 1000, {}, "", "cache:f1", "1000"});
    files.Parts.push_back(HistoryPart{"file", "", "own.bin", 70, {}, "blob2", "", ""});
    cases.push_back({"files by reference and owned", std::move(files), 2 + 70});
  }
  {
    HistoryItem app = TextItem("app", "xyz", 3);
    app.SourceApplication = {1, 2, 3, 4};
    cases.push_back({"source application", std::move(app), 3 + 4});
  }
  {
    HistoryItem imported = TextItem("imported", "q", 4);
    imported.ImportSource = "old";
    imported.ImportRecord = "r1";
    imported.Parts.push_back(HistoryPart{"rep", "text/html", "", 300000, {}, "blob3", "", ""});
    cases.push_back({"imported with a blob", std::move(imported), 1 + 300000});
  }
  int64_t sum = 0;
  std::vector<int64_t> seqs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InsertResult ins = MustInsert(c.item);
    auto share = store_->HistoryItemBytes(ins.Seq);
    ASSERT_TRUE(share) << share.error().message();
    EXPECT_EQ(*share, c.want);
    sum += *share;
    seqs.push_back(ins.Seq);
    // Added up item by item, the shares are the whole figure.
    auto totals = store_->HistoryTotals();
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->Bytes, sum);
  }

  // Annotations belong to their item's share.
  ASSERT_TRUE(Annotate("text", "blobA"));
  auto totals = store_->HistoryTotals();
  ASSERT_TRUE(totals);
  int64_t shares = 0;
  for (int64_t seq : seqs) shares += *store_->HistoryItemBytes(seq);
  EXPECT_EQ(shares, totals->Bytes);
  EXPECT_EQ(*store_->HistoryItemBytes(seqs[0]), 5 + 2 + 9);  // text, payload, asset

  // A seq that names nothing has no share.
  EXPECT_EQ(*store_->HistoryItemBytes(seqs.back() + 100), 0);

  // A delete reports the share it took away: the figure left is the one before, less that.
  for (const char* id : {"text", "imported"}) {
    SCOPED_TRACE(id);
    const int64_t before = store_->HistoryTotals()->Bytes;
    auto deleted = store_->DeleteHistory(id, 0);
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_GT(deleted->Bytes, 0);
    EXPECT_EQ(store_->HistoryTotals()->Bytes, before - deleted->Bytes);
  }
}

}  // namespace
}  // namespace zuvi::store
