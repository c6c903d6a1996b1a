#include "engine/history/history_cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "base/random.h"

#include "engine/core.h"
#include "engine/engine.h"
#include "engine/history/history_test_util.h"
#include "engine/history/storage_budget.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

namespace fs = std::filesystem;
using testing::CodeOf;
using testing::FixtureEngine;
using testing::MessageOf;
using testing::TempDir;

// Observers that record every notice.
class RecordingPlugins final : public PluginHost {
 public:
  base::Status Load(const base::Context&) override { return {}; }
  void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) override {
    {
      std::lock_guard lock(mu_);
      notices_.emplace_back(std::string(kind), ids);
    }
    cv_.notify_all();
  }
  void Close(const base::Context&) override {}
  // The ids of the first notice of kind, waiting for it.
  std::vector<std::string> WaitFor(std::string_view kind) {
    std::unique_lock lock(mu_);
    std::vector<std::string> out;
    cv_.wait(lock, [&] {
      for (const auto& [k, ids] : notices_) {
        if (k == kind) {
          out = ids;
          return true;
        }
      }
      return false;
    });
    return out;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> Notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::vector<std::string>>> notices_;
};

class CleanupTest : public ::testing::Test {
 protected:
  Options Opts(bool migration = false) {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.migration_mode = migration;
    o.clock = &clock_;
    auto plugins = std::make_unique<RecordingPlugins>();
    plugins_ = plugins.get();
    o.neighbours.plugins = std::move(plugins);
    return o;
  }
  void Make(Options o) { ASSERT_TRUE(engine_.Open(ctx_, std::move(o))); }
  void TearDown() override { engine_.Close(ctx_); }

  Core& core() { return engine_->core(); }
  store::Store& st() { return core().storage->Db(); }
  History& hist() { return *core().hist; }

  void SetCleanup(HistoryCleanupSettings s) {
    std::lock_guard lock(hist().mu());
    hist().SetCleanup(std::move(s));
  }
  // Inserts an item and brings the history's byte count up to date; returns its sequence number.
  int64_t Insert(const store::HistoryItem& item) {
    auto r = st().InsertHistory(item);
    EXPECT_TRUE(r) << r.error().message();
    std::lock_guard lock(hist().mu());
    (void)hist().RefreshBytes(st());
    return r ? r->Seq : 0;
  }
  // An item whose one 100-byte part lives in a blob of its own.
  std::string InsertWithBlob(std::string id, int64_t created, std::vector<std::string> tags = {},
                             int64_t expires = 0) {
    const std::string blob = base::RandomHex(16);
    testing::PutBlob(hist().Dir(), blob, std::string(100, 'b'));
    store::HistoryItem item = testing::BlobItem(std::move(id), created, blob, 100, tags);
    item.ExpiresMs = expires;
    Insert(item);
    return blob;
  }
  bool BlobOnDisk(const std::string& blob) { return fs::exists(hist().BlobDir(blob)); }
  // Every item ID, oldest first.
  std::vector<std::string> Ids() {
    auto all = st().HistoryCleanupCandidates({}, 0, 100000, "");
    EXPECT_TRUE(all);
    std::vector<std::string> out;
    for (const auto& i : *all) out.push_back(i.ID);
    return out;
  }

  base::ManualClock clock_{1'800'000'000'000};
  TempDir dir_;
  base::Context ctx_ = base::Context::Background();
  RecordingPlugins* plugins_ = nullptr;
  FixtureEngine engine_;
};

HistoryCleanupSettings Auto(int64_t max_items = 0, int64_t retention_days = 0) {
  return HistoryCleanupSettings{true, retention_days, max_items, {"favorite"}};
}

TEST_F(CleanupTest, BudgetIsTheFloorOrTheSmallerLimit) {
  Make(Opts());
  struct Case {
    int64_t limit, max_stored, floor, budget;
  };
  constexpr int64_t kGiB = int64_t{1} << 30;
  for (const Case& c :
       {Case{4 * kGiB, 8 * kGiB, 0, 4 * kGiB}, Case{4 * kGiB, 10 * kGiB, 10 * kGiB, 10 * kGiB},
        Case{8 * kGiB, 2 * kGiB, 0, 2 * kGiB}, Case{1 * kGiB, 8 * kGiB, 3 * kGiB, 3 * kGiB}}) {
    StorageBudget budget(c.floor, c.max_stored, hist(), *core().content, *core().cleanup);
    budget.SetLimit(c.limit);
    EXPECT_EQ(budget.Budget(), c.budget) << c.limit << " " << c.max_stored;
  }
}

TEST_F(CleanupTest, EvictionTakesTheOldestUnprotectedItemWithItsBlob) {
  Make(Opts());
  SetCleanup(Auto());
  const std::string fav = InsertWithBlob("fav", 1, {"favorite"});
  const std::string old = InsertWithBlob("old", 2);
  const std::string young = InsertWithBlob("young", 3);
  ASSERT_EQ(hist().Bytes(), 300);
  core().budget->SetLimit(300);
  auto sub = engine_->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);

  EXPECT_FALSE(core().budget->ReserveStored(301, false));  // more than B: nothing goes
  EXPECT_EQ(Ids(), (std::vector<std::string>{"fav", "old", "young"}));

  EXPECT_TRUE(core().budget->ReserveStored(50, false));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"fav", "young"}));
  EXPECT_FALSE(BlobOnDisk(old));
  EXPECT_TRUE(BlobOnDisk(fav));
  EXPECT_TRUE(BlobOnDisk(young));
  EXPECT_EQ(hist().Bytes(), 200);
  EXPECT_EQ(core().content->Reserved(), 50);
  auto event = (*sub)->Next(ctx_);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)->kind, "history");
  EXPECT_EQ((*event)->objects, (std::vector<ObjectRef>{{"history", "old"}}));
  EXPECT_EQ(plugins_->WaitFor("clipboard.deleted"), std::vector<std::string>{"old"});

  // Only the favourite is left once young goes too; it is never evicted.
  EXPECT_TRUE(core().budget->ReserveStored(150, false));
  EXPECT_FALSE(core().budget->ReserveStored(1, false));
  EXPECT_EQ(Ids(), std::vector<std::string>{"fav"});
  core().content->ReturnReserved(200);
}

TEST_F(CleanupTest, NothingIsEvictedWithAutoCleanupOffOrInMigrationMode) {
  for (const bool migration : {false, true}) {
    SCOPED_TRACE(migration);
    TearDown();
    engine_.reset();
    fs::remove_all(dir_.Sub("profile"));
    Make(Opts(migration));
    SetCleanup(migration ? Auto() : HistoryCleanupSettings{false, 0, 0, {}});
    InsertWithBlob("a", 1);
    core().budget->SetLimit(100);
    EXPECT_FALSE(core().budget->ReserveStored(1, false));
    EXPECT_EQ(Ids(), std::vector<std::string>{"a"});
  }
}

TEST_F(CleanupTest, EvictionPrefersAnOlderItemWithAReclaimableCachedFile) {
  struct Case {
    std::string name;
    int64_t cached_created;
    std::vector<std::string> cached_tags;
    std::string evicted;
  };
  const Case cases[] = {
      {"cached item is older", 1, {}, "cached"},
      {"owned item is older", 5, {}, "owned"},
      {"cached item is protected", 1, {"favorite"}, "owned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    engine_.reset();
    fs::remove_all(dir_.Sub("profile"));
    Make(Opts());
    SetCleanup(Auto());
    const std::string staged = dir_.Sub("staged");
    std::ofstream(staged) << std::string(10, 'f');
    Promoted p = core().cache->Promote(staged, "f.txt", 10);
    ASSERT_TRUE(p.status);
    store::HistoryItem cached = testing::BlobItem("cached", c.cached_created, "", 0, c.cached_tags);
    store::HistoryPart part;
    part.Kind = "file";
    part.MIME = "text/plain";
    part.Name = "f.txt";
    part.Size = 10;
    part.Ref = std::string(kCacheRefPrefix) + p.id;
    cached.Parts = {part};
    Insert(cached);
    const std::vector<std::string> ids = {p.id};
    core().cache->Release(ids);  // referenced, so it stays
    ASSERT_EQ(core().cache->Bytes(), 10);
    InsertWithBlob("owned", 3);
    core().budget->SetLimit(110);

    EXPECT_TRUE(core().budget->ReserveStored(10, false));
    std::vector<std::string> left = Ids();
    EXPECT_EQ(std::find(left.begin(), left.end(), c.evicted), left.end());
    EXPECT_EQ(left.size(), 1u);
    // The cache let go of a file whose item went.
    EXPECT_EQ(core().cache->Bytes(), c.evicted == "cached" ? 0 : 10);
    core().content->ReturnReserved(10);
  }
}

TEST_F(CleanupTest, CountLimitDeletesTheOldestAtMost256PerCall) {
  struct Case {
    int items;
    int64_t max_items;
    size_t deleted;
  };
  for (const Case& c : {Case{103, 100, 3}, Case{400, 100, 256}}) {
    SCOPED_TRACE(c.items);
    TearDown();
    engine_.reset();
    fs::remove_all(dir_.Sub("profile"));
    Make(Opts());
    SetCleanup(Auto(c.max_items));
    Insert(testing::BlobItem("fav-old", 0, "", 1, {"favorite"}));
    for (int i = 0; i < c.items; ++i) {
      Insert(testing::BlobItem("i" + std::to_string(1000 + i), 10 + i, "", 1));
    }
    Insert(testing::BlobItem("fav-new", 100000, "", 1, {"favorite"}));
    core().cleanup->Cleanup();
    std::vector<std::string> left = Ids();
    EXPECT_EQ(left.size(), static_cast<size_t>(c.items) + 2 - c.deleted);
    EXPECT_EQ(left.front(), "fav-old");
    EXPECT_EQ(left[1], "i" + std::to_string(1000 + static_cast<int>(c.deleted)));
    EXPECT_EQ(hist().Bytes(), static_cast<int64_t>(left.size()));
    EXPECT_EQ(plugins_->WaitFor("clipboard.deleted").size(), c.deleted);
  }
}

TEST_F(CleanupTest, RetentionCutsAtExactlyItsDays) {
  Make(Opts());
  SetCleanup(Auto(0, 180));
  const int64_t cutoff = clock_.Now() - 180 * kDayMs;
  const std::string gone = InsertWithBlob("at-cutoff", cutoff);
  InsertWithBlob("after-cutoff", cutoff + 1);
  InsertWithBlob("fav", cutoff - kDayMs, {"favorite"});
  core().cleanup->Cleanup();
  EXPECT_EQ(Ids(), (std::vector<std::string>{"fav", "after-cutoff"}));
  EXPECT_FALSE(BlobOnDisk(gone));
}

TEST_F(CleanupTest, TheProtectedItemSurvivesEvenAloneOverTheLimits) {
  Make(Opts());
  SetCleanup(Auto(1, 1));
  const int64_t seq = Insert(testing::BlobItem("just-persisted", 1, "", 1));
  std::lock_guard lock(hist().mu());
  EXPECT_TRUE(core().cleanup->CleanupLocked(seq).empty());
  EXPECT_EQ(core().cleanup->CleanupLocked(0).ids, std::vector<std::string>{"just-persisted"});
}

TEST_F(CleanupTest, SweepTickDeletesExpiredItemsAndRearms) {
  Make(Opts());
  SetCleanup(Auto());
  const std::string blob = InsertWithBlob("expiring", clock_.Now(), {}, clock_.Now() + 1000);
  InsertWithBlob("staying", clock_.Now());
  auto sub = engine_->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  ASSERT_TRUE(engine_->Start(ctx_));
  ASSERT_EQ((*(*sub)->Next(ctx_))->kind, "lifecycle");  // starting
  ASSERT_EQ((*(*sub)->Next(ctx_))->kind, "lifecycle");  // running

  clock_.Advance(kHistorySweepMs);
  auto event = (*sub)->Next(ctx_);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)->kind, "history");
  EXPECT_EQ((*event)->objects, (std::vector<ObjectRef>{{"history", "expiring"}}));
  EXPECT_EQ(plugins_->WaitFor("clipboard.expired"), std::vector<std::string>{"expiring"});
  EXPECT_EQ(Ids(), std::vector<std::string>{"staying"});
  EXPECT_FALSE(BlobOnDisk(blob));

  ASSERT_TRUE(engine_->Stop(ctx_));
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(CleanupTest, CreationSweepsExpiredItemsAndRunsTheStartupCleanup) {
  std::string expired_blob;
  {
    Make(Opts());
    expired_blob = InsertWithBlob("expired", clock_.Now(), {}, clock_.Now() + 10);
    InsertWithBlob("ancient", clock_.Now() - 400 * kDayMs);  // past the default 180 days
    InsertWithBlob("fresh", clock_.Now());
    ASSERT_TRUE(engine_->Close(ctx_));
    engine_.reset();
  }
  clock_.Advance(10);
  Make(Opts());
  EXPECT_EQ(Ids(), std::vector<std::string>{"fresh"});
  EXPECT_FALSE(BlobOnDisk(expired_blob));
}

TEST_F(CleanupTest, DeferredCleanupWaitsForTheClipboardReconciliation) {
  {
    Make(Opts());
    // Past the retention by the newest item's time too, so the clock is not in doubt.
    InsertWithBlob("ancient", clock_.Now() - 400 * kDayMs);
    InsertWithBlob("fresh", clock_.Now());
    ASSERT_TRUE(engine_->Close(ctx_));
    engine_.reset();
  }
  Options o = Opts();
  o.defer_file_cleanup = true;
  Make(std::move(o));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"ancient", "fresh"}));
  ASSERT_TRUE(engine_->ReconcileClipboardFiles(ctx_, {}));
  EXPECT_EQ(Ids(), std::vector<std::string>{"fresh"});
}

TEST_F(CleanupTest, MigrationModeDefersTheCacheAndCleansNothing) {
  {
    Make(Opts());
    InsertWithBlob("ancient", clock_.Now() - 400 * kDayMs);
    const std::string staged = dir_.Sub("staged");
    std::ofstream(staged) << "x";
    ASSERT_TRUE(core().cache->Promote(staged, "x", 1).status);
    ASSERT_TRUE(engine_->Close(ctx_));
    engine_.reset();
  }
  Make(Opts(true));
  EXPECT_EQ(Ids(), std::vector<std::string>{"ancient"});
  auto state = engine_->GetFileCacheState(ctx_);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->files.size(), 1u);
  EXPECT_TRUE(state->files[0].held);
  EXPECT_FALSE(core().cache->Reserve(1));
}

TEST_F(CleanupTest, CreationFailsWhenHistoryOrCacheCannotOpen) {
  {
    Options o = Opts(true);
    fs::create_directories(o.data_dir);
    std::ofstream(o.data_dir + "/history") << "not a directory";
    auto e = Engine::New(ctx_, std::move(o));
    ASSERT_FALSE(e);
    EXPECT_EQ(ErrorOf(e.error()), (Error{"unavailable", "cannot prepare the history"}));
    fs::remove(dir_.Sub("profile/history"));
  }
  {
    Options o = Opts(true);
    fs::create_directories(dir_.Sub("real-cache"));
    fs::create_directory_symlink(dir_.Sub("real-cache"), dir_.Sub("cache-link"));
    o.cache_dir = dir_.Sub("cache-link");
    auto e = Engine::New(ctx_, std::move(o));
    ASSERT_FALSE(e);
    EXPECT_EQ(ErrorOf(e.error()), (Error{"unavailable", "cannot open default file cache"}));
  }
  // Nothing stays locked after either failure.
  Make(Opts(true));
}

}  // namespace
}  // namespace zuvi::engine
