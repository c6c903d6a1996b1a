#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

using testing::RawExec;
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

// While the clock is not verified, the store marks the times it stamps; a marked move moves those
// alone, keeps every item's order and leaves the times of earlier boots and of imports as they
// are. A verified reading forgets the marks, and nothing is marked while it stands.
TEST_F(HistoryClockTest, AMarkedMoveMovesOnlyTheTimesStampedOnThisBootsClock) {
  ASSERT_TRUE(store_->SetHistoryClock({"boot-a", 0, 0, /*Verified=*/false, 0}));
  MustInsert(TextItem("stamped-in-an-earlier-boot", "a", 10'000));
  HistoryItem with_expiry = TextItem("expiry-set-in-this-boot", "b", 11'000);
  with_expiry.ExpiresMs = 90'000;
  MustInsert(with_expiry);
  ASSERT_TRUE(store_->StartHistoryClockBoot({"boot-b", 0, 0, /*Verified=*/false, 0}));
  HistoryItem imported = TextItem("imported-in-this-boot", "c", 3'000);
  imported.ImportSource = "v1";
  imported.ImportRecord = "r1";
  MustInsert(imported);
  // The clock 8 s behind: a capture dated before the items held is listed first all the same.
  MustInsert(TextItem("copied-in-this-boot", "d", 4'000));
  MustInsert(TextItem("copied-again", "e", 4'500));
  // This boot's clock stamps an earlier item's update time, and another's expiry.
  ASSERT_TRUE(store_->UpdateHistory("stamped-in-an-earlier-boot", 1, std::vector<std::string>{"t"},
                                    std::nullopt, 5'000));
  ASSERT_TRUE(store_->UpdateHistory("expiry-set-in-this-boot", 1, std::nullopt, 60'000, 5'000));
  const uint64_t revision = *store_->HistoryRevision();

  ASSERT_TRUE(store_->MoveMarkedHistoryTimes(8'000, {"boot-b", 13'000, 100, false, 100}));
  struct Want {
    std::string id;
    int64_t created, updated, expires, order;
  };
  const Want wants[] = {
      {"stamped-in-an-earlier-boot", 10'000, 13'000, 0, 10'000},
      {"expiry-set-in-this-boot", 11'000, 13'000, 68'000, 11'000},
      {"imported-in-this-boot", 3'000, 3'000, 0, 3'000},
      {"copied-in-this-boot", 12'000, 12'000, 0, 12'000},
      {"copied-again", 12'500, 12'500, 0, 12'500},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.id);
    HistoryItem got = *store_->GetHistory(w.id, 0, false);
    EXPECT_EQ(got.CreatedMs, w.created);
    EXPECT_EQ(got.UpdatedMs, w.updated);
    EXPECT_EQ(got.ExpiresMs, w.expires);
    EXPECT_EQ(got.OrderMs, w.order);
  }
  EXPECT_EQ(*store_->HistoryRevision(), revision + 1);
  EXPECT_EQ((*store_->HistoryClock())->HoldFromBootMs, 100);

  // Set 20 s ahead: the captures' order times may not fall below the newest earlier item's.
  ASSERT_TRUE(store_->MoveMarkedHistoryTimes(-20'000, {"boot-b", 100, 200, false, 200}));
  EXPECT_EQ(store_->GetHistory("copied-in-this-boot", 0, false)->OrderMs, 11'000);
  EXPECT_EQ(store_->GetHistory("copied-again", 0, false)->OrderMs, 11'000);
  HistoryQuery query;
  query.Limit = 10;
  auto page = store_->ListHistory(ctx_, query);
  ASSERT_TRUE(page) << page.error().message();
  std::vector<std::string> listed;
  for (const HistoryItem& i : page->Items) listed.push_back(i.ID);
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "copied-again", "copied-in-this-boot", "expiry-set-in-this-boot",
                        "stamped-in-an-earlier-boot", "imported-in-this-boot"}));

  // Verified: the marks go and the clock stamps no more of them.
  ASSERT_TRUE(store_->MoveMarkedHistoryTimes(0, {"boot-b", 100, 300, true, 300}));
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM history_clock_stamps"), "0");
  MustInsert(TextItem("copied-verified", "f", 20'000));
  ASSERT_TRUE(store_->UpdateHistory("imported-in-this-boot", 1, std::nullopt, 70'000, 6'000));
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM history_clock_stamps"), "0");
}

// A file of the version before: its clock row gains what the boot is known to be (not verified,
// no wait), and its items count as an earlier boot's.
TEST_F(HistoryClockTest, AnEarlierFilesItemsAreAnEarlierBoots) {
  MustInsert(TextItem("held", "a", 10'000));
  ASSERT_TRUE(store_->Close());
  store_.reset();
  RawExec(path_,
          "DROP TRIGGER history_clock_restamp; DROP TABLE history_clock_stamps; DROP TABLE "
          "history_clock; CREATE TABLE history_clock (id INTEGER PRIMARY KEY CHECK (id = 1), "
          "boot_id TEXT NOT NULL, wall_ms INTEGER NOT NULL, boot_ms INTEGER NOT NULL); INSERT "
          "INTO history_clock VALUES (1, 'boot-a', 10000, 50)");
  auto s = Store::Open(path_, clock_);
  ASSERT_TRUE(s) << s.error().message();
  store_ = std::move(*s);
  auto got = store_->HistoryClock();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->BootID, "boot-a");
  EXPECT_EQ((*got)->WallMs, 10'000);
  EXPECT_FALSE((*got)->Verified);
  EXPECT_EQ((*got)->HoldFromBootMs, 0);
  ASSERT_TRUE(store_->MoveMarkedHistoryTimes(5'000, {"boot-a", 15'000, 60, false, 60}));
  EXPECT_EQ(store_->GetHistory("held", 0, false)->CreatedMs, 10'000);
  // The marks work on it from now on.
  MustInsert(TextItem("copied", "b", 11'000));
  ASSERT_TRUE(store_->MoveMarkedHistoryTimes(1'000, {"boot-a", 16'000, 70, false, 70}));
  EXPECT_EQ(store_->GetHistory("copied", 0, false)->CreatedMs, 12'000);
}

}  // namespace
}  // namespace zuvi::store
