// Batch deletes of the history item service: each item's outcome in the batch's order, the stop at
// the first changed item, and every side effect one delete has, item by item.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "engine/history/history.h"
#include "engine/history/history_list.h"
#include "engine/history/history_test_util.h"

namespace zuvi::engine {
namespace {

using testing::BlobItem;
using testing::CodeOf;
using testing::Exists;
using testing::FakeHistoryGate;
using testing::PutBlob;
using testing::StoreDir;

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
    items_ = std::make_unique<HistoryItemService>(d_.st(), *hist_, clock_, "instance", gate_,
                                                  neighbours_,
                                                  HistoryFileCache{nullptr, [this] { ++reaps_; }});
  }

  HistoryItemService& items() { return *items_; }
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

}  // namespace
}  // namespace zuvi::engine
