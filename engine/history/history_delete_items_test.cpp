// Batch deletes of the history item service: each item's outcome in the batch's order, the stop at
// the first changed item, every side effect one delete has, item by item, and a process ended on
// the spot once a batch is committed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "engine/engine_test_util.h"
#include "engine/history/history.h"
#include "engine/history/history_list.h"
#include "engine/history/history_test_util.h"
#include "internal/store/process_end_test_util.h"
#include "platform/forked_child.h"

namespace zuvi::engine {
namespace {

using testing::BlobItem;
using testing::CodeOf;
using testing::Exists;
using testing::FakeHistoryGate;
using testing::NameLogger;
using testing::PutBlob;
using testing::StoreDir;
using testing::TempDir;

const std::string kDoomedBlob(32, 'a');
const std::string kLaterBlob(32, 'd');

// Neighbours that record the observers' notices and the audit's deletions.
class RecordingNeighbours final : public HistoryNeighbours {
 public:
  void NotifyObservers(std::string_view notice, const std::vector<std::string>& ids) override {
    for (const std::string& id : ids) notices.push_back(std::string(notice) + " " + id);
  }
  uint64_t AuditGeneration() override { return 7; }
  void AuditDeleted(uint64_t generation, std::string_view id) override {
    audited.push_back(std::to_string(generation) + " " + std::string(id));
  }
  std::vector<std::string> EnricherIDs() override { return {}; }

  std::vector<std::string> notices;
  std::vector<std::string> audited;
};

// A history of a (blob A), b, c (edited: revision 2) and d (blob D), newest last, with the item
// service over it.
class World {
 public:
  World() {
    PutBlob(d_.history_dir(), kDoomedBlob, "aaaa");
    PutBlob(d_.history_dir(), kLaterBlob, "dddd");
    EXPECT_TRUE(d_.st().InsertHistory(BlobItem("a", 1, kDoomedBlob, 4)));
    EXPECT_TRUE(d_.st().InsertHistory(BlobItem("b", 2, "", 5)));
    EXPECT_TRUE(d_.st().InsertHistory(BlobItem("c", 3, "", 6)));
    EXPECT_TRUE(d_.st().InsertHistory(BlobItem("d", 4, kLaterBlob, 4)));
    EXPECT_TRUE(d_.st().UpdateHistory("c", 1, std::vector<std::string>{"t"}, std::nullopt, 5));
    auto hist = History::Open(d_.dir(), d_.st(), int64_t{1} << 30);
    EXPECT_TRUE(hist) << hist.error().message();
    hist_ = std::move(*hist);
    items_ = std::make_unique<HistoryItemService>(
        d_.st(), *hist_, clock_, "instance", gate_, neighbours_,
        HistoryFileCache{nullptr, [this] { ++reaps_; }}, &logger_);
  }

  HistoryItemService& items() { return *items_; }
  const std::string& dir() const { return d_.dir(); }
  std::vector<std::string> logged() { return logger_.names(); }
  // The IDs the store still holds, of a, b, c and d.
  std::vector<std::string> Left() {
    std::vector<std::string> left;
    for (const char* id : {"a", "b", "c", "d"}) {
      if (d_.st().GetHistory(id, 0, false)) left.push_back(id);
    }
    return left;
  }
  // Every side effect the deletes had so far, in order, as comparable text.
  struct Effects {
    std::vector<std::string> changed, notices, audited;
    bool blob_a = false, blob_d = false;
    int64_t bytes = 0;
    bool revision_moved = false;
    int reaps = 0;
    bool operator==(const Effects&) const = default;
  };
  Effects Seen() {
    Effects e;
    for (const auto& change : gate_.Changes()) {
      e.changed.insert(e.changed.end(), change.begin(), change.end());
    }
    e.notices = neighbours_.notices;
    e.audited = neighbours_.audited;
    e.blob_a = Exists(d_.history_dir() + "/" + kDoomedBlob);
    e.blob_d = Exists(d_.history_dir() + "/" + kLaterBlob);
    e.bytes = hist_->Bytes();
    e.revision_moved = *d_.st().HistoryRevision() != revision_;
    e.reaps = reaps_ > 0 ? 1 : 0;
    return e;
  }

 private:
  base::ManualClock clock_;
  NameLogger logger_;
  StoreDir d_{clock_};
  std::unique_ptr<History> hist_;
  FakeHistoryGate gate_;
  RecordingNeighbours neighbours_;
  int reaps_ = 0;
  std::unique_ptr<HistoryItemService> items_;
  uint64_t revision_ = *d_.st().HistoryRevision();
};

using O = DeleteOutcome;

TEST(HistoryDeleteItemsTest, EachItemHasItsOwnOutcomeUpToTheFirstChangedOne) {
  struct Case {
    const char* name;
    std::vector<DeleteItemRequest> batch;
    std::vector<O> outcomes;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"all current",
       {{"a", 1}, {"b", 1}, {"d", 1}},
       {O::kDeleted, O::kDeleted, O::kDeleted},
       {"c"}},
      {"gone or named twice",
       {{"x", 1}, {"a", 1}, {"a", 1}, {"b", 1}},
       {O::kNotFound, O::kDeleted, O::kNotFound, O::kDeleted},
       {"c", "d"}},
      {"changed: the rest stays",
       {{"a", 1}, {"c", 1}, {"b", 1}, {"d", 1}},
       {O::kDeleted, O::kConflict},
       {"b", "c", "d"}},
      {"changed first", {{"c", 1}, {"a", 1}}, {O::kConflict}, {"a", "b", "c", "d"}},
      {"at its new revision", {{"c", 2}}, {O::kDeleted}, {"a", "b", "d"}},
      {"empty", {}, {}, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    auto out = w.items().DeleteItems(base::Context::Background(), c.batch);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, c.outcomes);
    EXPECT_EQ(w.Left(), c.left);
  }
}

TEST(HistoryDeleteItemsTest, ABatchWithABadItemDeletesNothing) {
  const std::vector<std::vector<DeleteItemRequest>> bad = {
      {{"a", 1}, {"b", 0}},
      {{"a", 1}, {"", 1}},
      std::vector<DeleteItemRequest>(kMaxDeleteBatch + 1, DeleteItemRequest{"a", 1}),
  };
  for (const auto& batch : bad) {
    World w;
    EXPECT_EQ(CodeOf(w.items().DeleteItems(base::Context::Background(), batch)),
              "invalid_argument");
    EXPECT_EQ(w.Left(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(w.Seen(), World().Seen());
  }
}

// The batch does to each item what one delete does: the "history" change and the observers'
// notice name it, its audit trace ends, its blob goes and its bytes leave the history's.
TEST(HistoryDeleteItemsTest, EveryDeletedItemHasWhatOneDeleteGivesIt) {
  const std::vector<DeleteItemRequest> batch = {{"a", 1}, {"x", 1}, {"b", 1}, {"d", 1}};
  World single;
  for (const DeleteItemRequest& req : batch) {
    base::Status st = single.items().DeleteItem(base::Context::Background(), req);
    EXPECT_TRUE(st || CodeOf(st) == "not_found") << req.id;
  }
  World batched;
  ASSERT_TRUE(batched.items().DeleteItems(base::Context::Background(), batch));

  const World::Effects want{
      .changed = {"a", "b", "d"},
      .notices = {"clipboard.deleted a", "clipboard.deleted b", "clipboard.deleted d"},
      .audited = {"7 a", "7 b", "7 d"},
      .blob_a = false,
      .blob_d = false,
      .bytes = 6,
      .revision_moved = true,
      .reaps = 1,
  };
  EXPECT_EQ(single.Seen(), want);
  EXPECT_EQ(batched.Seen(), want);
  EXPECT_EQ(batched.Left(), (std::vector<std::string>{"c"}));
}

TEST(HistoryDeleteItemsTest, AChangedItemStopsTheBatchWithItsPredecessorsFullyDeleted) {
  World w;
  const std::vector<DeleteItemRequest> batch = {{"a", 1}, {"c", 1}, {"d", 1}};
  auto out = w.items().DeleteItems(base::Context::Background(), batch);
  ASSERT_TRUE(out) << out.error().message();
  World::Effects seen = w.Seen();
  EXPECT_EQ(seen.changed, std::vector<std::string>{"a"});
  EXPECT_EQ(seen.notices, std::vector<std::string>{"clipboard.deleted a"});
  EXPECT_EQ(seen.audited, std::vector<std::string>{"7 a"});
  EXPECT_FALSE(seen.blob_a);
  EXPECT_TRUE(seen.blob_d);  // d came after the changed item and stays with its content
  EXPECT_EQ(seen.bytes, 5 + 6 + 4);
}

// A batch whose deleted content stays in the files because a reader kept the checkpoint from
// completing is logged; one that erased it is not, and neither is one that deleted nothing.
TEST(HistoryDeleteItemsTest, ContentLeftInTheFilesAfterABatchIsLogged) {
  struct Case {
    const char* name;
    bool reader;
    std::vector<DeleteItemRequest> batch;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"erased", false, {{"a", 1}, {"b", 1}}, {}},
      {"a reader holds the log", true, {{"a", 1}, {"b", 1}}, {"history.erase_incomplete"}},
      {"nothing deleted", true, {{"c", 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    sqlite3* reader = nullptr;
    if (c.reader) {
      ASSERT_EQ(
          sqlite3_open_v2((w.dir() + "/zuvi.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
          SQLITE_OK);
      // A read transaction that has read keeps the log's pages a checkpoint must not pass.
      ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM clip_items;", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
    }
    auto out = w.items().DeleteItems(base::Context::Background(), c.batch);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(w.logged(), c.logged);
    if (reader != nullptr) {
      (void)sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(reader);
    }
  }
}

// The result of an integrity check of the database file at path.
std::string IntegrityOf(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

std::string ItemID(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "i%03d", n);
  return buf;
}
std::string BlobOf(int n) { return std::string(29, 'b') + ItemID(n); }

// The process ends on the spot (as a kill would end it) once the batch's commit is in the log,
// before the deleted items' blobs are removed: the database passes its integrity check, and once
// the history opens again every item is whole (its record and its blob) or gone (both).
TEST(HistoryDeleteItemsTest, KilledOnceABatchIsCommittedLeavesEveryItemWholeOrGone) {
  constexpr int kItems = 300;
  constexpr int kDeleted = 200;
  TempDir tmp;
  const std::string db_path = tmp.Sub("zuvi.db");
  const std::string blobs = tmp.Sub("history");
  auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
    store::testing::InstallProcessEnders(link);
    base::ManualClock clock;
    auto st = store::Store::Open(db_path, clock);
    if (!st) link.Exit(2);
    for (int n = 0; n < kItems; ++n) {
      PutBlob(blobs, BlobOf(n), "content " + ItemID(n));
      if (!(*st)->InsertHistory(BlobItem(ItemID(n), n + 1, BlobOf(n), 11))) link.Exit(3);
    }
    auto hist = History::Open(tmp.path(), **st, int64_t{1} << 30);
    if (!hist) link.Exit(4);
    FakeHistoryGate gate;
    RecordingNeighbours neighbours;
    HistoryItemService items(**st, **hist, clock, "instance", gate, neighbours, {});
    std::vector<DeleteItemRequest> batch;
    for (int n = 0; n < kDeleted; ++n) batch.push_back({ItemID(n), 1});
    {
      auto lease = (*st)->WriteHandle().Acquire();
      if (!lease ||
          !lease->conn().ExecScript(base::Context::Background(), "SELECT zuvi_test_arm()")) {
        link.Exit(6);
      }
    }
    (void)items.DeleteItems(base::Context::Background(), batch);
    link.Exit(5);
  });
  ASSERT_TRUE(child) << child.error().message();
  auto ended = (*child)->Wait();
  ASSERT_TRUE(ended);
  ASSERT_EQ(*ended, 9) << "the child did not end once the batch was committed";
  EXPECT_EQ(IntegrityOf(db_path), "ok");
  EXPECT_EQ(IntegrityOf(tmp.Sub("zuvi.short.db")), "ok");
  // It ended between the commit and the removal of the deleted items' blobs.
  EXPECT_TRUE(Exists(blobs + "/" + BlobOf(0) + "/data"));

  base::ManualClock clock;
  auto st = store::Store::Open(db_path, clock);
  ASSERT_TRUE(st) << st.error().message();
  // Opening the history removes the blobs no record names any more.
  auto hist = History::Open(tmp.path(), **st, int64_t{1} << 30);
  ASSERT_TRUE(hist) << hist.error().message();
  for (int n = 0; n < kItems; ++n) {
    const bool kept = n >= kDeleted;
    EXPECT_EQ(static_cast<bool>((*st)->GetHistory(ItemID(n), 0, false)), kept) << n;
    EXPECT_EQ(Exists(blobs + "/" + BlobOf(n) + "/data"), kept) << n;
  }
  EXPECT_EQ((*hist)->Bytes(), (kItems - kDeleted) * 11);
  (void)(*st)->Close();
}

}  // namespace
}  // namespace zuvi::engine
