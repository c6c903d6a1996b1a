#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

using testing::RawOne;

class HistoryClockTest : public testing::StoreTest {};

TEST_F(HistoryClockTest, TheReadingIsKeptAcrossOpens) {
  auto none = store_->HistoryClock();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);
  ASSERT_TRUE(store_->SetHistoryClock({"boot-a", 1000, 20}));
  ASSERT_TRUE(store_->SetHistoryClock({"boot-b", 3000, 40}));  // the last reading replaces it
  ASSERT_TRUE(store_->Close());
  auto s = Store::Open(path_, clock_);
  ASSERT_TRUE(s) << s.error().message();
  store_ = std::move(*s);
  auto got = store_->HistoryClock();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->BootID, "boot-b");
  EXPECT_EQ((*got)->WallMs, 3000);
  EXPECT_EQ((*got)->BootMs, 40);
}

// Every item's times move by the same amount, in both directions, so that their order, ages and
// expiries are the same; an expiry never reaches 0 (no expiry).
TEST_F(HistoryClockTest, MovingTheTimesKeepsOrderAndExpiries) {
  HistoryItem expiring = TextItem("expiring", "x", 5'000);
  expiring.ExpiresMs = 6'000;
  MustInsert(expiring);
  MustInsert(TextItem("newer", "y", 9'000));
  const uint64_t revision = *store_->HistoryRevision();
  struct Case {
    int64_t delta;
    int64_t created, expires, order, newer_order;
  };
  const Case cases[] = {{+1'000, 6'000, 7'000, 6'000, 10'000}, {-8'000, -2'000, 1, -2'000, 2'000}};
  int64_t wall = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    wall += 100;
    ASSERT_TRUE(store_->MoveHistoryTimes(c.delta, {"boot", wall, wall}));
    HistoryItem got = *store_->GetHistory("expiring", 0, false);
    EXPECT_EQ(got.CreatedMs, c.created);
    EXPECT_EQ(got.UpdatedMs, c.created);
    EXPECT_EQ(got.ExpiresMs, c.expires);
    EXPECT_EQ(got.OrderMs, c.order);
    HistoryItem newer = *store_->GetHistory("newer", 0, false);
    EXPECT_EQ(newer.OrderMs, c.newer_order);
    EXPECT_EQ(newer.ExpiresMs, 0);
    EXPECT_EQ((*store_->HistoryClock())->WallMs, wall);
  }
  EXPECT_EQ(*store_->HistoryRevision(), revision + 2);
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM clip_items"), "2");
}

}  // namespace
}  // namespace zuvi::store
