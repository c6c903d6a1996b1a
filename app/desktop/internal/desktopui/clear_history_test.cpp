#include "app/desktop/internal/desktopui/clear_history.h"

#include <gtest/gtest.h>

#include <map>

#include "app/desktop/internal/desktopui/live_test_util.h"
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
    std::lock_guard<std::mutex> l(mu);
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
    std::lock_guard<std::mutex> l(mu);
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
    std::lock_guard<std::mutex> l(mu);
    ++deletes;
    if (fail_at == deletes) return base::Err(api::NewError("disk full", "internal", 500));
    auto it = items_.find(std::string(id));
    if (it == items_.end()) return base::Err(api::NewError("not found", "not_found", 404));
    if (it->second != revision) return base::Err(api::NewError("changed", "conflict", 409));
    items_.erase(it);
    return {};
  }
  // An edit or a removal made elsewhere after the snapshot.
  void Touch(const std::string& id) const { ++items_[id]; }
  void Remove(const std::string& id) const { items_.erase(id); }
  size_t left() const { return items_.size(); }

  mutable std::mutex mu;
  mutable int queries = 0, deletes = 0;
  int fail_at = 0;
  bool stuck_cursor = false;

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
}

TEST(ClearHistorySnapshotTest, FailuresStopWithWhatWasDone) {
  {
    PagedHistory h(450);
    h.fail_at = 101;
    ClearOutcome out = ClearHistorySnapshot(base::Context::Background(), h);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.deleted, 100);
    EXPECT_EQ(out.total, 450);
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
