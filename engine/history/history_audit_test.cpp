#include "engine/history/history_audit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/random.h"
#include "engine/audit_changes.h"
#include "engine/audit_test_util.h"
#include "engine/core.h"
#include "engine/history/history_cleanup.h"
#include "engine/history/history_test_util.h"
#include "engine/history_items_test_util.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::HistID;
using testing::RecordingAudit;
using testing::StoredText;

using Lines = std::vector<std::string>;

// A full-mode engine whose audit recorder records every call and counts the calls made with the
// engine, history or content store lock held (checked at the end of every test).
class HistoryAuditTest : public testing::EngineHistoryTest {
 protected:
  void SetUp() override {
    migration_ = false;
    tweak_ = [this](Options& o) { o.neighbours.audit = NewAudit(); };
    EngineHistoryTest::SetUp();
    core_ = &E().core();
  }
  void TearDown() override {
    core_ = nullptr;
    EngineHistoryTest::TearDown();
    EXPECT_EQ(*held_, 0) << "the audit trail was written with an engine lock held";
  }
  // Closes the engine and opens it again with a fresh recorder.
  void ReopenEngine() {
    core_ = nullptr;
    Reopen();
    core_ = &E().core();
  }

  std::unique_ptr<RecordingAudit> NewAudit() {
    auto audit = std::make_unique<RecordingAudit>(generation_);
    audit->set_probe(testing::HeldLockProbe(
        [this]() -> std::vector<base::RankedMutex*> {
          if (core_ == nullptr) return {};  // being created: nothing is shared yet
          return {&core_->mu(), &core_->hist->mu(), &core_->content->mu()};
        },
        held_));
    audit_ = audit.get();
    return audit;
  }
  // The calls that reached the trail, without the recorder's own Close.
  Lines Trail() {
    Lines out;
    for (auto& line : audit_->calls()) {
      if (line != "Close") out.push_back(std::move(line));
    }
    return out;
  }
  std::string Ref(const std::string& id) { return "@history:1:" + id; }

  void SetCleanup(HistoryCleanupSettings s) {
    std::lock_guard lock(core_->hist->mu());
    core_->hist->SetCleanup(std::move(s));
  }
  // An item whose one 100-byte part is a blob of its own, so that it owns history bytes.
  void InsertOwned(const std::string& id, int64_t created) {
    const std::string blob = base::RandomHex(16);
    testing::PutBlob(core_->hist->Dir(), blob, std::string(100, 'b'));
    Insert(testing::BlobItem(id, created, blob, 100));
    std::lock_guard lock(core_->hist->mu());
    ASSERT_TRUE(core_->hist->RefreshBytes(Db()));
  }
  store::HistoryItem Expiring(const std::string& id, int64_t expires) {
    store::HistoryItem item = StoredText(id, "soon gone", clock_.Now());
    item.ExpiresMs = expires;
    return item;
  }

  uint64_t generation_ = 1;
  Core* core_ = nullptr;
  RecordingAudit* audit_ = nullptr;
  std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(HistoryAuditTest, EvictionEndsTheTraceForTheStorageLimit) {
  SetCleanup({true, 0, 0, {}});
  InsertOwned(HistID(1), 1000);
  InsertOwned(HistID(2), 2000);
  core_->budget->SetLimit(core_->hist->Bytes());

  ASSERT_TRUE(core_->budget->ReserveStored(50, false));
  core_->content->ReturnReserved(50);
  EXPECT_EQ(Trail(), (Lines{"HistoryRemoval " + Ref(HistID(1)) + " history_storage_limit",
                            "RecordSystem history.cleanup history_storage_limit 1"}));
}

TEST_F(HistoryAuditTest, CleanupEndsEachTraceThenCountsEachReason) {
  const int64_t cutoff = clock_.Now() - 180 * kDayMs;
  SetCleanup({true, 180, 2, {"favorite"}});
  Insert(StoredText(HistID(9), "kept by its tag", cutoff - 10, {"favorite"}));
  Insert(StoredText(HistID(1), "past retention", cutoff - 1));
  Insert(StoredText(HistID(2), "past retention, exactly", cutoff));
  Insert(StoredText(HistID(3), "over the count", cutoff + 1));
  Insert(StoredText(HistID(4), "kept", cutoff + 2));
  Insert(StoredText(HistID(5), "kept", cutoff + 3));

  core_->cleanup->Cleanup();
  EXPECT_EQ(Trail(), (Lines{"HistoryRemoval " + Ref(HistID(1)) + " history_retention",
                            "HistoryRemoval " + Ref(HistID(2)) + " history_retention",
                            "HistoryRemoval " + Ref(HistID(3)) + " history_count_limit",
                            "RecordSystem history.cleanup history_retention 2",
                            "RecordSystem history.cleanup history_count_limit 1"}));

  // A cleanup that removes nothing records nothing.
  core_->cleanup->Cleanup();
  EXPECT_EQ(Trail().size(), 5u);
}

TEST_F(HistoryAuditTest, DeleteEndsTheTraceAsDeletedWithoutAReason) {
  Insert(StoredText(HistID(1), "one", 1000));
  Insert(StoredText(HistID(2), "two", 2000));
  {
    // The items were stored directly: the owned bytes are read as the engine's start reads them.
    std::lock_guard lock(core_->hist->mu());
    ASSERT_TRUE(core_->hist->RefreshBytes(Db()));
  }
  const int64_t before = core_->hist->Bytes();
  ASSERT_TRUE(E().DeleteItem(ctx_, {HistID(1), 1}));
  EXPECT_EQ(Trail(), Lines{"HistoryRemoval " + Ref(HistID(1)) + " "});
  // The owned bytes lose the item's share without a re-read, and agree with the store's figure.
  auto totals = Db().HistoryTotals();
  ASSERT_TRUE(totals);
  EXPECT_GT(totals->Bytes, 0);
  EXPECT_LT(totals->Bytes, before);
  EXPECT_EQ(core_->hist->Bytes(), totals->Bytes);

  // A refused delete removed nothing and ends no trace.
  EXPECT_EQ(testing::CodeOf(E().DeleteItem(ctx_, {HistID(2), 7})), "conflict");
  EXPECT_EQ(testing::CodeOf(E().DeleteItem(ctx_, {HistID(1), 1})), "not_found");
  EXPECT_EQ(Trail().size(), 1u);
}

TEST_F(HistoryAuditTest, SweepTickRecordsTheExpiredItems) {
  Insert(Expiring(HistID(1), clock_.Now() + 1000));
  Insert(StoredText(HistID(2), "stays", clock_.Now()));
  auto sub = E().SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  ASSERT_TRUE(E().Start(ctx_));
  ASSERT_EQ((*(*sub)->Next(ctx_))->kind, "lifecycle");  // starting
  ASSERT_EQ((*(*sub)->Next(ctx_))->kind, "lifecycle");  // running

  clock_.Advance(kHistorySweepMs);
  auto event = (*sub)->Next(ctx_);  // published after the tick recorded its removals
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)->kind, "history");
  EXPECT_EQ(Trail(), Lines{"ExpiredHistory 1 " + HistID(1)});
  ASSERT_TRUE(E().Stop(ctx_));
}

TEST_F(HistoryAuditTest, CreationRecordsWhatItsSweepRemoved) {
  struct Case {
    std::string name;
    bool through_open_audit;
    bool migration;
    Lines trail;
  };
  const Case cases[] = {
      {"recorder among the neighbours", false, false, {"ExpiredHistory 1 " + HistID(1)}},
      {"recorder opened by the engine", true, false, {"ExpiredHistory 1 " + HistID(1)}},
      {"migration mode", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Insert(Expiring(HistID(1), clock_.Now() + 10));
    clock_.Advance(10);
    migration_ = c.migration;
    tweak_ = [this, &c](Options& o) {
      if (!c.through_open_audit) {
        o.neighbours.audit = NewAudit();
        return;
      }
      o.open_audit =
          [this](const std::string&,
                 std::function<void()> changed) -> base::Result<std::unique_ptr<AuditRecorder>> {
        EXPECT_TRUE(changed);
        return std::unique_ptr<AuditRecorder>(NewAudit());
      };
    };
    ReopenEngine();
    EXPECT_EQ(CodeOf(E().GetItem(ctx_, HistID(1))), "not_found");
    EXPECT_EQ(Trail(), c.trail);
  }
}

TEST_F(HistoryAuditTest, NothingIsRecordedAtGenerationZero) {
  generation_ = 0;
  Insert(Expiring(HistID(1), clock_.Now() + 10));
  clock_.Advance(10);
  ReopenEngine();  // the creation sweep
  SetCleanup({true, 0, 2, {}});
  InsertOwned(HistID(2), 1000);
  InsertOwned(HistID(3), 2000);
  InsertOwned(HistID(4), 3000);
  InsertOwned(HistID(5), 4000);
  core_->cleanup->Cleanup();  // count
  core_->budget->SetLimit(core_->hist->Bytes());
  ASSERT_TRUE(core_->budget->ReserveStored(1, false));  // eviction
  core_->content->ReturnReserved(1);
  ASSERT_TRUE(E().DeleteItem(ctx_, {HistID(5), 1}));
  auto left = Db().HistoryCleanupCandidates({}, 0, 10, "");
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(Trail(), Lines{});
}

// The recorder's change notification, as the engine hands it to the recorder it opens.
class AuditChangesTest : public testing::EngineHistoryTest {
 protected:
  void SetUp() override {
    migration_ = false;
    tweak_ = [this](Options& o) {
      o.open_audit =
          [this](const std::string&,
                 std::function<void()> notify) -> base::Result<std::unique_ptr<AuditRecorder>> {
        changed_ = std::move(notify);
        return std::unique_ptr<AuditRecorder>(std::make_unique<RecordingAudit>());
      };
    };
    EngineHistoryTest::SetUp();
    ASSERT_TRUE(changed_);
  }
  // Audit events published by one call of the notification.
  uint64_t EventsOf(const std::function<void()>& fn) {
    const uint64_t before = EventRevision();
    fn();
    return EventRevision() - before;
  }

  std::function<void()> changed_;
};

TEST_F(AuditChangesTest, PublishesAtMostOneAuditEventPer150Ms) {
  auto sub = E().SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  EXPECT_EQ(EventsOf(changed_), 1u);
  auto event = (*sub)->Next(ctx_);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)->kind, "audit");

  struct Case {
    int64_t gap_ms;
    uint64_t second;  // events of the second notification
  };
  for (const Case& c : {Case{100, 0}, Case{149, 0}, Case{150, 1}, Case{200, 1}}) {
    SCOPED_TRACE(c.gap_ms);
    clock_.Advance(1000);
    EXPECT_EQ(EventsOf(changed_), 1u);
    clock_.Advance(c.gap_ms);
    EXPECT_EQ(EventsOf(changed_), c.second);
  }

  // A clock set back does not silence the notification until it catches up.
  clock_.Set(clock_.Now() - 60'000);
  EXPECT_EQ(EventsOf(changed_), 1u);
  EXPECT_EQ(EventsOf(changed_), 0u);
}

TEST_F(AuditChangesTest, ANotificationAfterTheEngineIsGoneDoesNothing) {
  Shut();
  changed_();
  clock_.Advance(1000);
  changed_();
}

}  // namespace
}  // namespace zuvi::engine
