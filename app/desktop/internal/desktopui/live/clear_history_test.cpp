#include "app/desktop/internal/desktopui/live/clear_history.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "internal/localapi/errors.h"

namespace zuvi::desktopui {
namespace {

// A history served in pages whose items are really removed by deletes at their revision.
class PagedHistory : public testing::FakeClient {
 public:
  explicit PagedHistory(int n) {
    for (int i = 0; i < n; ++i) items_[Id(i)] = 1;
  }
  static std::string Id(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "h%04d", i);
    return buf;
  }
  api::Reply<api::HistoryPage> QueryHistory(const base::Context&,
                                            const api::HistoryQuery& q) const override {
    std::lock_guard<std::recursive_mutex> l(mu);
    ++queries;
    api::Reply<api::HistoryPage> r;
    auto it = q.cursor.empty() ? items_.begin() : items_.upper_bound(q.cursor);
    for (; it != items_.end() && std::ssize(r.value.items) < q.limit; ++it) {
      api::HistoryItem item;
      item.id = it->first;
      item.revision = it->second;
      r.value.items.push_back(item);
    }
    if (it != items_.end()) r.value.next_cursor = r.value.items.back().id;
    if (stuck_cursor && !q.cursor.empty()) r.value.next_cursor = q.cursor;
    return r;
  }
  api::Reply<api::HistoryItem> GetHistory(const base::Context&,
                                          std::string_view id) const override {
    std::lock_guard<std::recursive_mutex> l(mu);
    api::Reply<api::HistoryItem> r;
    auto it = items_.find(std::string(id));
    if (it == items_.end()) {
      r.status = base::Err(api::NewError("not found", "not_found", 404));
      return r;
    }
    r.value.id = it->first;
    r.value.revision = it->second;
    return r;
  }
  base::Status DeleteHistory(const base::Context&, std::string_view id,
                             uint64_t revision) const override {
    std::lock_guard<std::recursive_mutex> l(mu);
    ++singles;
    ++deletes;
    if (fail_at == deletes) return base::Err(api::NewError("disk full", "internal", 500));
    auto it = items_.find(std::string(id));
    if (it == items_.end()) return base::Err(api::NewError("not found", "not_found", 404));
    if (it->second != revision) return base::Err(api::NewError("changed", "conflict", 409));
    items_.erase(it);
    return {};
  }
  // As the service commits a batch: all of it up to its first changed item, or (when the item
  // fail_at would be among them) none of it.
  api::Reply<api::HistoryDeletionOutcomes> DeleteHistoryItems(
      const base::Context& ctx, const api::HistoryDeletions& batch) const override {
    std::lock_guard<std::recursive_mutex> l(mu);
    ++batches;
    batch_sizes.push_back(batch.items.size());
    api::Reply<api::HistoryDeletionOutcomes> r;
    if (on_batch) on_batch(batches);
    if (fail_at > deletes && fail_at <= deletes + std::ssize(batch.items)) {
      r.status = base::Err(api::NewError("disk full", "internal", 500));
      return r;
    }
    for (const api::HistoryDeletion& d : batch.items) {
      ++deletes;
      auto it = items_.find(d.id);
      if (it == items_.end()) {
        r.value.outcomes.emplace_back("not_found");
        continue;
      }
      if (it->second != d.revision) {
        r.value.outcomes.emplace_back("conflict");
        break;
      }
      items_.erase(it);
      r.value.outcomes.emplace_back("deleted");
    }
    if (after_batch) after_batch(batches);
    // As the client does: a request whose context ended meanwhile gives up on the answer, though
    // the service committed the batch.
    if (ctx.Done()) r.status = ctx.Err();
    return r;
  }
  // An edit or a removal made elsewhere after the snapshot.
  void Touch(const std::string& id) const { ++items_[id]; }
  void Remove(const std::string& id) const { items_.erase(id); }
  size_t left() const { return items_.size(); }
  bool holds(const std::string& id) const { return items_.contains(id); }

  mutable std::recursive_mutex mu;
  // deletes counts the items each route was asked to delete; singles the one-item requests.
  mutable int queries = 0, deletes = 0, singles = 0, batches = 0;
  mutable std::vector<size_t> batch_sizes;
  int fail_at = 0;
  bool stuck_cursor = false;
  // Called with the batch's number (from 1) as each batch arrives.
  std::function<void(int)> on_batch;
  // Called with the batch's number once it is committed, before it is answered.
  std::function<void(int)> after_batch;

 private:
  mutable std::map<std::string, uint64_t> items_;
};

TEST(ClearHistorySnapshotTest, EveryPageIsListedThenEveryItemDeleted) {
  PagedHistory h(450);
  ClearOutcome out = ClearHistorySnapshot(base::Context::Background(), h);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.deleted, 450);
  EXPECT_EQ(out.total, 450);
  EXPECT_EQ(h.queries, 3);
  EXPECT_EQ(h.deletes, 450);
  EXPECT_EQ(h.left(), 0u);
  // In one batch the service commits at once, not one request and one commit per item.
  EXPECT_EQ(h.batches, 1);
  EXPECT_EQ(h.singles, 0);
}

TEST(ClearHistorySnapshotTest, AHistoryLargerThanABatchGoesInBatchesInSnapshotOrder) {
  PagedHistory h(450);
  ClearOutcome out = ClearHistorySnapshot(base::Context::Background(), h, 200);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.deleted, 450);
  EXPECT_EQ(h.batch_sizes, (std::vector<size_t>{200, 200, 50}));
  EXPECT_EQ(h.singles, 0);
  EXPECT_EQ(h.left(), 0u);
}

// An end of the job's context between batches or during one: what the service committed is
// counted, and every item of the batches it did not commit stays as it was.
// The end comes while the second batch is in flight (the service commits it all the same, and
// its answer is counted) or once the first has been answered (the second is never sent). Either
// way the clear stops there, the items after it stay, and the count is what was removed.
TEST(ClearHistorySnapshotTest, ACancelledClearCountsWhatItRemovedAndLeavesTheRest) {
  struct Case {
    const char* name;
    bool during;
    int batches;
    size_t left;
  };
  for (const Case& c :
       {Case{"between batches", false, 1, 250}, Case{"during a batch", true, 2, 50}}) {
    SCOPED_TRACE(c.name);
    PagedHistory h(450);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    if (c.during) {
      h.on_batch = [&cancel](int n) {
        if (n == 2) cancel();
      };
    } else {
      h.after_batch = [&cancel](int n) {
        if (n == 1) cancel();
      };
    }
    ClearOutcome out = ClearHistorySnapshot(ctx, h, 200);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.total, 450);
    EXPECT_EQ(h.batches, c.batches);
    EXPECT_EQ(h.singles, 0);  // nothing goes on one by one once the job has ended
    EXPECT_EQ(h.left(), c.left);
    EXPECT_EQ(out.deleted, 450 - static_cast<int>(h.left()));
    const int kept = 450 - static_cast<int>(c.left);
    EXPECT_FALSE(h.holds(PagedHistory::Id(kept - 1)));
    EXPECT_TRUE(h.holds(PagedHistory::Id(kept)));
    EXPECT_TRUE(h.holds(PagedHistory::Id(449)));
  }
}

// A batch in flight when the clear ends, stopped at an item changed since the snapshot: the
// items before it are counted, and the changed one is left as it is now.
TEST(ClearHistorySnapshotTest, ACancelledClearLeavesTheChangedItemOfItsLastBatch) {
  PagedHistory h(10);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  h.on_batch = [&](int) {
    h.Touch(PagedHistory::Id(4));
    cancel();
  };
  ClearOutcome out = ClearHistorySnapshot(ctx, h, 200);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.deleted, 4);
  EXPECT_EQ(h.left(), 6u);
  EXPECT_TRUE(h.holds(PagedHistory::Id(4)));
  EXPECT_EQ(h.singles, 0);
}

// Changes made elsewhere after the snapshot, with a client that applies them on the first delete.
class ChangingHistory : public PagedHistory {
 public:
  using PagedHistory::PagedHistory;
  base::Status DeleteHistory(const base::Context& ctx, std::string_view id,
                             uint64_t revision) const override {
    if (!changed_) {
      changed_ = true;
      Touch(Id(1));
      Remove(Id(2));
    }
    return PagedHistory::DeleteHistory(ctx, id, revision);
  }
  api::Reply<api::HistoryDeletionOutcomes> DeleteHistoryItems(
      const base::Context& ctx, const api::HistoryDeletions& batch) const override {
    if (!changed_) {
      changed_ = true;
      Touch(Id(1));
      Remove(Id(2));
    }
    return PagedHistory::DeleteHistoryItems(ctx, batch);
  }
  api::Reply<api::HistoryItem> GetHistory(const base::Context& ctx,
                                          std::string_view id) const override {
    if (read_fails) {
      api::Reply<api::HistoryItem> r;
      r.status = base::Err(api::NewError("down", "unavailable", 503));
      return r;
    }
    return PagedHistory::GetHistory(ctx, id);
  }
  bool read_fails = false;

 private:
  mutable bool changed_ = false;
};

TEST(ClearHistorySnapshotTest, AnEditedItemIsReadAgainAndAGoneOneCountsAsDone) {
  ChangingHistory h(3);
  ClearOutcome out = ClearHistorySnapshot(base::Context::Background(), h);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.deleted, 3);
  EXPECT_EQ(h.left(), 0u);
  EXPECT_EQ(h.deletes, 4);  // h0001 twice: at the snapshot's revision, then at its new one
  // The batch stopped at h0001, which went alone at its new revision; the rest followed.
  EXPECT_EQ(h.batch_sizes, (std::vector<size_t>{3, 1}));
  EXPECT_EQ(h.singles, 1);
}

// A changed item that cannot be read again ends the clear there: the items after it in the
// snapshot were not deleted, as they would not have been one delete at a time.
TEST(ClearHistorySnapshotTest, AChangedItemThatFailsEndsTheClearBeforeTheItemsAfterIt) {
  ChangingHistory h(5);
  h.read_fails = true;
  ClearOutcome out = ClearHistorySnapshot(base::Context::Background(), h);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(api::ReasonOf(*out.error), "unavailable");
  EXPECT_EQ(out.deleted, 1);
  EXPECT_EQ(out.total, 5);
  EXPECT_FALSE(h.holds(PagedHistory::Id(0)));
  for (int i : {1, 3, 4}) EXPECT_TRUE(h.holds(PagedHistory::Id(i))) << i;
}

// Answers the service must not give: nothing for a batch, more outcomes than items, or an
// outcome of no known kind. The clear ends with an error instead of counting on it.
TEST(ClearHistorySnapshotTest, AnAnswerThatDoesNotFitTheBatchEndsTheClear) {
  struct Answers : PagedHistory {
    using PagedHistory::PagedHistory;
    api::Reply<api::HistoryDeletionOutcomes> DeleteHistoryItems(
        const base::Context&, const api::HistoryDeletions&) const override {
      api::Reply<api::HistoryDeletionOutcomes> r;
      r.value.outcomes = outcomes;
      return r;
    }
    std::vector<std::string> outcomes;
  };
  const std::vector<std::vector<std::string>> cases = {
      {}, {"deleted", "deleted", "deleted"}, {"deleted", "kept"}, {"conflict", "deleted"}};
  for (const auto& c : cases) {
    Answers h(2);
    h.outcomes = c;
    ClearOutcome out = ClearHistorySnapshot(base::Context::Background(), h);
    ASSERT_TRUE(out.error) << ::testing::PrintToString(c);
    EXPECT_LE(out.deleted, 1);
    EXPECT_EQ(h.singles, 0);
  }
}

TEST(ClearHistorySnapshotTest, FailuresStopWithWhatWasDone) {
  {
    PagedHistory h(450);
    h.fail_at = 101;
    ClearOutcome out = ClearHistorySnapshot(base::Context::Background(), h);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.deleted, 100);
    EXPECT_EQ(out.total, 450);
    // The batch was refused as a whole; one at a time, the clear got as far as the failing item.
    EXPECT_EQ(h.batches, 1);
    EXPECT_EQ(h.singles, 101);
    EXPECT_FALSE(h.holds(PagedHistory::Id(99)));
    EXPECT_TRUE(h.holds(PagedHistory::Id(100)));
    EXPECT_EQ(h.left(), 350u);
  }
  {
    PagedHistory h(450);
    h.stuck_cursor = true;
    ClearOutcome out = ClearHistorySnapshot(base::Context::Background(), h);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), "history cursor did not advance");
    EXPECT_EQ(out.total, 0);
    EXPECT_EQ(h.deletes, 0);
  }
}

class ClearAllHistoryTest : public testing::LiveFixture {
 protected:
  bool Toast(std::string_view title) {
    for (const auto& t : v().toasts.items()) {
      if (t.title == title && t.options.ID == "history-clear") return true;
    }
    return false;
  }
};

TEST_F(ClearAllHistoryTest, TheOutcomeIsOneToastAndTheHistoryReloads) {
  auto paged = std::make_shared<PagedHistory>(3);
  fake = paged;
  Start();
  ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  ClearAllHistory(v());
  EXPECT_TRUE(live().busy);
  EXPECT_TRUE(live().clearing_history);
  ClearAllHistory(v());  // a second press while clearing does nothing
  ASSERT_TRUE(PumpUntil([&] { return Toast("已删除 3 条历史记录。"); }));
  EXPECT_FALSE(live().busy);
  EXPECT_FALSE(live().clearing_history);
  EXPECT_EQ(live().history_cleared, 1u);
  EXPECT_EQ(paged->deletes, 3);

  ClearAllHistory(v());
  ASSERT_TRUE(PumpUntil([&] { return Toast("没有可清空的历史记录。"); }));
  EXPECT_EQ(live().history_cleared, 1u);  // nothing deleted: the cache usage is not read again
}

TEST_F(ClearAllHistoryTest, AFailedListingSaysNothingWasCleared) {
  fake->Fail("QueryHistory", api::NewError("down", "unavailable", 503));
  Start();
  ClearAllHistory(v());
  ASSERT_TRUE(PumpUntil([&] { return Toast("无法清空历史。请重试。"); }));
  EXPECT_FALSE(live().busy);
}

}  // namespace
}  // namespace zuvi::desktopui
