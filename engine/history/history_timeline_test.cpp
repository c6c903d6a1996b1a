// The wall clock set ahead or back, before a start or while the engine runs, across any number of
// starts within one boot: retention keeps what the true elapsed time keeps, new copies take the
// clock's time once it is right and are listed first, and what is truly past the retention goes
// at the first start and, while the engine runs, at the next sweep.
#include "engine/history/history_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/engine.h"
#include "engine/history/history_cleanup.h"
#include "engine/history/persist_test_util.h"
#include "engine/history_items_test_util.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::engine {
namespace {

using testing::StoredText;

constexpr int64_t kYearMs = 365 * kDayMs;

// The true time is a manual clock (its monotonic reading runs the timers and the boot clock); the
// wall clock the engine reads is the true time plus a skew.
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
  // True time passes; due timers fire.
  void Pass(int64_t ms) { truth_.Advance(ms); }

 private:
  base::ManualClock truth_{1'800'000'000'000};
  std::atomic<int64_t> skew_{0};
};

// The boot clock over the same true time; a reboot starts a boot of another ID from zero.
class TestBootClock final : public platform::BootClock {
 public:
  explicit TestBootClock(const SkewedClock& truth) : truth_(truth) {}
  std::string BootId() const override { return "boot-" + std::to_string(boots_.load()); }
  int64_t SinceBootNanos() const override { return truth_.MonotonicNanos() - since_.load(); }
  void Reboot() {
    ++boots_;
    since_ = truth_.MonotonicNanos();
  }

 private:
  const SkewedClock& truth_;
  std::atomic<int> boots_{1};
  std::atomic<int64_t> since_{0};
};

class HistoryTimelineTest : public ::testing::Test {
 protected:
  void Start(int64_t skew_ms = 0, bool run = false) {
    clock_.Skew(skew_ms);
    Options o;
    o.data_dir = dir_.Sub(profile_);
    o.clock = &clock_;
    o.boot_clock = &boot_;
    o.settings = DefaultSettings();
    o.settings.history.retention_days = retention_days_;
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), run));
  }
  void Restart(int64_t skew_ms = 0) {
    engine_.Close(ctx_);
    Start(skew_ms);
  }
  void TearDown() override { engine_.Close(ctx_); }

  Core& core() { return engine_->core(); }
  store::Store& Db() { return core().storage->Db(); }

  // A capture persisted as the pipeline does it, with the cleanup that follows the insert.
  std::string Copy(const std::string& text) {
    ProcessedContent pc =
        testing::Processed(testing::Obj({testing::MemPart("representation", "text/plain", text)}));
    auto id = core().writer->Persist(ctx_, pc, std::nullopt, false, 0);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : std::string();
  }
  void Insert(const std::string& id, int64_t created_ms) {
    auto r = Db().InsertHistory(StoredText(id, id, created_ms));
    ASSERT_TRUE(r) << r.error().message();
  }
  // The history as it is listed, newest first.
  std::vector<HistoryItem> Listed() {
    auto page = engine_->ListHistory(ctx_, {200, "", {}});
    EXPECT_TRUE(page) << page.error().message();
    return page ? page->items : std::vector<HistoryItem>{};
  }
  std::vector<std::string> ListedIds() {
    std::vector<std::string> ids;
    for (const HistoryItem& item : Listed()) ids.push_back(item.id);
    return ids;
  }

  SkewedClock clock_;
  TestBootClock boot_{clock_};
  int64_t retention_days_ = 180;
  testing::TempDir dir_;
  std::string profile_ = "profile";
  base::Context ctx_ = base::Context::Background();
  testing::FixtureEngine engine_;
};

// A sequence of words: "start:<skew>" (re)starts the engine with the wall clock skewed,
// "set:<skew>" sets it while the engine runs, "copy" or "copy*<n>" copies, "pass:<time>" lets
// true time pass. Skews and times are "<n>d" or "<n>y", signed.
int64_t Duration(const std::string& text) {
  const int64_t n = std::stoll(text.substr(0, text.size() - 1));
  return n * (text.back() == 'y' ? kYearMs : kDayMs);
}

struct Sequence {
  std::string name;
  std::string steps;  // ends with the clock right
  int64_t retention_days = 180;
};

TEST_F(HistoryTimelineTest, NoSettingOfTheClockWithinABootAgesAnItemBeyondItsTrueAge) {
  const std::vector<Sequence> sequences = {
      {"ten copies, a start 200 days ahead, a copy, a second start still ahead",
       "start:0d copy*10 start:+200d copy start:+200d start:0d"},
      {"ten copies, the clock moved 200 days ahead while running, a copy, a start still ahead",
       "start:0d copy*10 set:+200d copy start:+200d start:0d"},
      {"a history first started 200 days behind, copies, then the clock right, a copy, a start",
       "start:-200d copy*3 start:0d copy start:0d"},
      {"a history first started 3 days behind under a retention of 1 day",
       "start:-3d copy*3 start:0d copy start:0d", 1},
      {"an empty history first started 10 years ahead", "start:+10y copy*3 start:0d copy"},
      {"back and forth up to 10 years, at starts and while running, time passing between",
       "start:+10y copy pass:1d set:-10y copy start:-10y copy pass:2d start:+200d copy "
       "set:+3y copy start:-1d copy pass:1d start:0d"},
  };
  // One sequence; a failed assertion ends it alone.
  auto run = [&](const Sequence& seq) {
    engine_.Close(ctx_);
    profile_ = "profile " + seq.name;
    boot_.Reboot();
    retention_days_ = seq.retention_days;
    std::vector<std::string> copied;  // oldest first
    std::istringstream words(seq.steps);
    for (std::string w; words >> w;) {
      SCOPED_TRACE(w);
      if (w.starts_with("start:")) {
        Restart(Duration(w.substr(6)));
      } else if (w.starts_with("set:")) {
        clock_.Skew(Duration(w.substr(4)));
      } else if (w.starts_with("pass:")) {
        clock_.Pass(Duration(w.substr(5)));
      } else {
        const int n = w == "copy" ? 1 : std::stoi(w.substr(5));
        for (int i = 0; i < n; ++i) copied.push_back(Copy(w + " " + std::to_string(i)));
      }
      core().cleanup->Cleanup();
      std::vector<std::string> newest_first(copied.rbegin(), copied.rend());
      ASSERT_EQ(ListedIds(), newest_first) << "every copy kept, listed in copy order";
    }
    // The clock right: a new copy takes its time and is listed first.
    const std::string now = Copy("copied once the clock is right");
    const std::vector<HistoryItem> listed = Listed();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front().id, now);
    EXPECT_EQ(listed.front().created_at_ms, clock_.True());
    // And every item is dated no later than its true time.
    for (const HistoryItem& item : listed) EXPECT_LE(item.created_at_ms, clock_.True()) << item.id;
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.name);
    run(seq);
  }
}

// Items older than the retention by the true time go at the first start, however old the newest
// item held.
TEST_F(HistoryTimelineTest, AnItemTrulyPastTheRetentionGoesAtTheFirstStart) {
  Start();
  const std::string old = Copy("old");
  clock_.Pass(10 * kDayMs);
  const std::string recent = Copy("ten days later");
  engine_.Close(ctx_);
  clock_.Pass(171 * kDayMs);  // old is 181 days old, recent 171

  Start();
  EXPECT_EQ(ListedIds(), std::vector<std::string>{recent});
}

// While the engine runs, an item that passes the retention goes at the next sweep, with no copy.
TEST_F(HistoryTimelineTest, AnItemPassingTheRetentionWhileRunningGoesAtTheNextSweep) {
  Start();
  const std::string old = Copy("old");
  engine_.Close(ctx_);
  clock_.Pass(10 * kDayMs);
  Start(0, /*run=*/true);
  const std::string recent = Copy("ten days later");

  // Up to a sweep interval before old passes the retention, then sweep interval by sweep
  // interval (each tick re-arms the timer on its own thread) until a sweep has taken it.
  clock_.Pass(170 * kDayMs - kHistorySweepMs);
  const int64_t passed_at = clock_.True() + kHistorySweepMs;
  std::vector<std::string> listed = ListedIds();
  while (listed.size() > 1 && clock_.True() < passed_at + kDayMs) {
    clock_.Pass(kHistorySweepMs);
    listed = ListedIds();
  }
  // recent, ten days younger, stays.
  EXPECT_EQ(listed, std::vector<std::string>{recent});
}

// Nothing shows how much time passed between two boots: items copied before a reboot are aged by
// the wall clock of the boot after it.
TEST_F(HistoryTimelineTest, AcrossARebootTheWallClockIsAllThereIs) {
  Start(-200 * kDayMs);
  (void)Copy("copied with the clock 200 days behind");
  engine_.Close(ctx_);
  boot_.Reboot();
  Start();
  EXPECT_TRUE(ListedIds().empty());

  // Within the new boot, the clock set again moves every item with it.
  const std::string kept = Copy("copied after the reboot");
  Insert("truly-old", clock_.True() - 181 * kDayMs);
  Restart(200 * kDayMs);
  EXPECT_EQ(ListedIds(), std::vector<std::string>{kept});
}

// A store that refuses to move the times loses nothing: the cut and new stamps stay on the items'
// own timeline until the move is made.
TEST_F(HistoryTimelineTest, TimesThatCannotMoveStayOnTheItemsTimeline) {
  Start();
  const std::string before = Copy("copied before the clock was set");
  engine_.Close(ctx_);
  const std::string db = dir_.Sub(profile_) + "/zuvi.db";
  store::testing::RawExec(db,
                          "CREATE TRIGGER refuse_moves BEFORE UPDATE OF created_ms ON clip_items "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  clock_.Pass(kDayMs);
  Start(200 * kDayMs);
  const std::string during = Copy("copied while the move is refused");
  std::vector<HistoryItem> listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, during);
  EXPECT_EQ(listed[0].created_at_ms, clock_.True());
  EXPECT_EQ(listed[1].id, before);

  engine_.Close(ctx_);
  store::testing::RawExec(db, "DROP TRIGGER refuse_moves");
  Start(200 * kDayMs);
  listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].created_at_ms, clock_.True() + 200 * kDayMs) << "moved with the clock";
  Restart();
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{during, before}));
}

// An expiry counts true time too: a clock set ahead expires nothing early, one set back nothing
// late.
TEST_F(HistoryTimelineTest, ExpiriesFollowTheTrueTime) {
  Start();
  auto expiring = [&](const std::string& text) {
    ProcessedContent pc =
        testing::Processed(testing::Obj({testing::MemPart("representation", "text/plain", text)}));
    pc.policy.expire_after_ms = 60'000;
    auto id = core().writer->Persist(ctx_, pc, std::nullopt, false, 0);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : std::string();
  };
  const std::string ahead = expiring("the clock then set ahead");
  clock_.Skew(kDayMs);
  EXPECT_TRUE(core().cleanup->Sweep().empty());
  clock_.Skew(-kDayMs);
  const std::string back = expiring("the clock then set back");
  clock_.Skew(0);
  clock_.Pass(60'000);
  std::vector<std::string> swept = core().cleanup->Sweep();
  std::sort(swept.begin(), swept.end());
  std::vector<std::string> both = {ahead, back};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(swept, both);
}

}  // namespace
}  // namespace zuvi::engine
