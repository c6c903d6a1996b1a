// A wrong system clock, set before a start or moved while the engine runs, must not make the
// retention delete what it would keep under the true time; items past it by the history's own
// times still go.
#include "engine/history/retention_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/engine.h"
#include "engine/history/history_cleanup.h"
#include "engine/history/persist_test_util.h"
#include "engine/history_items_test_util.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

using testing::HistID;
using testing::StoredText;

// The clock as the engine reads it: the true time (a manual clock, which also gives the
// monotonic reading and runs the timers) with a skew that only the wall-clock reading shows.
class SkewedClock final : public base::Clock {
 public:
  int64_t Now() const override { return truth_.Now() + skew_.load(); }
  int64_t MonotonicNanos() const override { return truth_.MonotonicNanos(); }
  std::shared_ptr<base::Timer> AfterFunc(int64_t delay_ms, std::function<void()> fn) override {
    return truth_.AfterFunc(delay_ms, std::move(fn));
  }

  int64_t True() const { return truth_.Now(); }
  // The wall clock reads the true time plus skew_ms from now on.
  void Skew(int64_t skew_ms) { skew_ = skew_ms; }
  // True time passes, and the monotonic reading with it.
  void Pass(int64_t ms) { truth_.Advance(ms); }

 private:
  base::ManualClock truth_{1'800'000'000'000};
  std::atomic<int64_t> skew_{0};
};

class ClockJumpTest : public ::testing::Test {
 protected:
  // A full-mode engine with the default history settings (180 days, no count limit): its
  // creation runs the start-up cleanup.
  void Start() {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o)));
  }
  void Restart() {
    engine_.Close(ctx_);
    Start();
  }
  void TearDown() override { engine_.Close(ctx_); }

  Core& core() { return engine_->core(); }
  store::Store& Db() { return core().storage->Db(); }

  void Insert(const std::string& id, int64_t created_ms) {
    auto r = Db().InsertHistory(StoredText(id, id, created_ms));
    ASSERT_TRUE(r) << r.error().message();
  }
  // A capture persisted as the pipeline does it, with the cleanup that follows the insert.
  std::string Capture(std::string_view text) {
    ProcessedContent pc = testing::Processed(
        testing::Obj({testing::MemPart("representation", "text/plain", std::string(text))}));
    auto id = core().writer->Persist(ctx_, pc, std::nullopt, false, 0);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : std::string();
  }
  int64_t CreatedMs(const std::string& id) {
    auto item = Db().GetHistory(id, 0, false);
    EXPECT_TRUE(item) << id << ": " << item.error().message();
    return item ? item->CreatedMs : 0;
  }
  // Every item ID, sorted.
  std::vector<std::string> Ids() {
    auto all = Db().HistoryCleanupCandidates({}, 0, 100000, "");
    EXPECT_TRUE(all);
    std::vector<std::string> out;
    for (const auto& i : *all) out.push_back(i.ID);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  SkewedClock clock_;
  testing::TempDir dir_;
  base::Context ctx_ = base::Context::Background();
  testing::FixtureEngine engine_;
};

TEST_F(ClockJumpTest, AClockSetAheadAtTheStartAgesNothingThenCorrectedKeepsEverything) {
  const int64_t t = clock_.True();
  Start();
  Insert("month-old", t - 30 * kDayMs);
  Insert("today", t);
  Insert("truly-old", t - 181 * kDayMs);  // past the retention by the newest item's time

  clock_.Skew(200 * kDayMs);
  Restart();
  EXPECT_EQ(Ids(), Sorted({"month-old", "today"}));
  // A capture while the clock is ahead pushes nothing else out.
  const std::string ahead = Capture("copied while the clock is ahead");
  core().cleanup->Cleanup();
  EXPECT_EQ(Ids(), Sorted({"month-old", "today", ahead}));

  clock_.Skew(0);
  clock_.Pass(3'600'000);
  Restart();
  EXPECT_EQ(Ids(), Sorted({"month-old", "today", ahead}));
}

TEST_F(ClockJumpTest, AClockSetBackGivesNewItemsTheNewestTimeSoCorrectedKeepsThem) {
  const int64_t t = clock_.True();
  Start();
  Insert("today", t);

  clock_.Skew(-400 * kDayMs);
  Restart();
  std::vector<std::string> kept = {"today"};
  for (int i = 0; i < 5; ++i) {
    const std::string id = Capture("copied while the clock is behind " + std::to_string(i));
    EXPECT_EQ(CreatedMs(id), t) << "no older than the newest item held";
    kept.push_back(id);
  }
  EXPECT_EQ(Ids(), Sorted(kept));

  clock_.Skew(0);
  clock_.Pass(3'600'000);
  Restart();
  EXPECT_EQ(Ids(), Sorted(kept));
  // Once the clock is right, new items take its time again.
  const std::string later = Capture("copied once the clock is right");
  EXPECT_EQ(CreatedMs(later), clock_.True());

  // An item truly past the retention still goes.
  Insert("truly-old", clock_.True() - 181 * kDayMs);
  Restart();
  kept.push_back(later);
  EXPECT_EQ(Ids(), Sorted(kept));
}

TEST_F(ClockJumpTest, AClockMovedAheadWhileRunningAgesOnlyByTheMeasuredTime) {
  const int64_t t = clock_.True();
  Start();
  Insert("edge", t - 179 * kDayMs);
  Insert("today", t);
  core().cleanup->Cleanup();

  clock_.Skew(200 * kDayMs);
  const std::string ahead = Capture("copied after the jump");
  core().cleanup->Cleanup();
  EXPECT_EQ(Ids(), Sorted({"edge", "today", ahead}));

  // Two days truly pass: the item that is now past the retention goes at its time.
  clock_.Pass(2 * kDayMs);
  core().cleanup->Cleanup();
  EXPECT_EQ(Ids(), Sorted({"today", ahead}));
}

// On an empty history nothing shows that the clock is wrong: items take its time. They stay as
// long as no item newer by the retention is held, and go at the first start that holds one.
TEST_F(ClockJumpTest, OnAFreshHistoryTheClockIsAllThereIs) {
  clock_.Skew(-400 * kDayMs);
  Start();
  const std::string behind = Capture("copied on a fresh history, the clock behind");
  EXPECT_EQ(CreatedMs(behind), clock_.True() - 400 * kDayMs);

  clock_.Skew(0);
  Restart();
  EXPECT_EQ(Ids(), std::vector<std::string>{behind});
  const std::string right = Capture("copied once the clock is right");
  EXPECT_EQ(Ids(), Sorted({behind, right}));
  Restart();
  EXPECT_EQ(Ids(), std::vector<std::string>{right});
}

}  // namespace
}  // namespace zuvi::engine
