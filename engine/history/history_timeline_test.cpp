// The wall clock set ahead or back, before a start or while the engine runs, across any number of
// starts and boots: retention keeps what the true elapsed time keeps, a correction of a clock
// that was wrong at boot moves only the copies made on it, new copies take the clock's time once
// it is right and are listed first, and what is truly past the retention goes at the first start
// and, while the engine runs, at the next sweep.
#include "engine/history/history_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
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

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 60 * kMinuteMs;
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
  // True time passes that the wall clock does not see (the machine paused); no timer fires.
  void Stall(int64_t ms) {
    skew_ -= ms;
    truth_.Advance(ms);
  }
  // True time passes; due timers fire.
  void Pass(int64_t ms) { truth_.Advance(ms); }

 private:
  base::ManualClock truth_{1'800'000'000'000};
  std::atomic<int64_t> skew_{0};
};

// The boot clock over the same true time; a reboot starts a boot of another ID from zero, with
// the wall clock not synchronised until a time service says so.
class TestBootClock final : public platform::BootClock {
 public:
  explicit TestBootClock(const SkewedClock& truth) : truth_(truth) {}
  std::string BootId() const override { return "boot-" + std::to_string(boots_.load()); }
  int64_t SinceBootNanos() const override { return truth_.MonotonicNanos() - since_.load(); }
  bool WallClockSynchronised() const override { return synchronised_; }
  void Reboot() {
    ++boots_;
    since_ = truth_.MonotonicNanos();
    synchronised_ = false;
  }
  // A time service synchronised the clock (or, false, a setting by hand unsynchronised it).
  void Synchronise(bool synchronised) { synchronised_ = synchronised; }
  // The next ms of true time are not counted: the machine is paused.
  void Pause(int64_t ms) { since_ += ms * 1'000'000; }

 private:
  const SkewedClock& truth_;
  std::atomic<int> boots_{1};
  std::atomic<int64_t> since_{0};
  std::atomic<bool> synchronised_{false};
};

class Script;

class HistoryTimelineTest : public ::testing::Test {
 protected:
  friend class Script;

  void Start(int64_t skew_ms = 0, bool run = false) {
    clock_.Skew(skew_ms);
    Options o;
    o.data_dir = dir_.Sub(profile_);
    o.clock = &clock_;
    o.boot_clock = &boot_;
    o.settings = DefaultSettings();
    o.settings.history.retention_days = retention_days_;
    o.settings.history.max_items = max_items_;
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
  std::string Copy(const std::string& text, int64_t expire_after_ms = 0) {
    ProcessedContent pc =
        testing::Processed(testing::Obj({testing::MemPart("representation", "text/plain", text)}));
    pc.policy.expire_after_ms = expire_after_ms;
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
  bool IsListed(const std::string& id) {
    const std::vector<std::string> ids = ListedIds();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  SkewedClock clock_;
  TestBootClock boot_{clock_};
  int64_t retention_days_ = 180;
  int64_t max_items_ = 0;
  testing::TempDir dir_;
  std::string profile_ = "profile";
  base::Context ctx_ = base::Context::Background();
  testing::FixtureEngine engine_;
};

// "<n><unit>" signed, unit s, m, h, d or y.
int64_t Duration(const std::string& text) {
  const int64_t n = std::stoll(text.substr(0, text.size() - 1));
  static const std::map<char, int64_t> kUnits = {
      {'s', 1000}, {'m', kMinuteMs}, {'h', kHourMs}, {'d', kDayMs}, {'y', kYearMs}};
  return n * kUnits.at(text.back());
}

// A run of boots and starts, written as words:
//   boot:<skew>   the machine boots again (its clock not synchronised) and the engine starts with
//                 the wall clock skewed so; "boot:1970" starts it at the Unix epoch
//   start:<skew>  the engine starts again within the boot; stop: it stops
//   set:<skew>    the wall clock is set; sync: a time service says it is synchronised
//   synced:<skew> both, before the engine looks again (as a time service sets the clock)
//   pass:<time>   true time passes;  copy, copy*<n>: copies
//   pause:<time>  true time passes that neither the wall clock nor the boot clock counts
//   old:<age>     an item dated that long ago is stored; kept / gone: it is listed or not
//   expiring:<t>  a copy expiring after t;  expired: the sweep took it
// Skews and times as Duration. After each word the history is cleaned up and every copy is
// listed, newest first (only the newest max_items with a count limit).
class Script {
 public:
  Script(HistoryTimelineTest& t, SkewedClock& clock, TestBootClock& boot, bool synchronised_boots)
      : t_(t), clock_(clock), boot_(boot), synchronised_boots_(synchronised_boots) {}

  // Whether every word passed; the run ends at the first that did not.
  bool Steps(const std::string& steps) {
    std::istringstream words(steps);
    for (std::string w; ok_ && words >> w;) {
      SCOPED_TRACE(w);
      Step(w);
      if (!ok_ || !t_.engine_) continue;
      t_.core().cleanup->Cleanup();
      ExpectCopiesListed();
    }
    return ok_;
  }

  // With the clock right at the end: every copy dated when it was made, and a copy made now
  // dated now and listed first.
  void ExpectDatedTruly() {
    std::map<std::string, int64_t> made(copied_.begin(), copied_.end());
    for (const HistoryItem& item : t_.Listed()) {
      if (made.contains(item.id)) EXPECT_EQ(item.created_at_ms, made[item.id]) << item.id;
    }
    const std::string now = t_.Copy("copied once the clock is right");
    const std::vector<HistoryItem> listed = t_.Listed();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front().id, now);
    EXPECT_EQ(listed.front().created_at_ms, clock_.True());
  }

 private:
  // "1970": ten minutes into the Unix epoch, where a machine without a hardware clock starts.
  int64_t Skew(const std::string& text) const {
    return text == "1970" ? 10 * kMinuteMs - clock_.True() : Duration(text);
  }

  void Step(const std::string& w) {
    const auto colon = w.find(':');
    const std::string word = w.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : w.substr(colon + 1);
    if (word == "boot") {
      t_.engine_.Close(t_.ctx_);
      boot_.Reboot();
      boot_.Synchronise(synchronised_boots_);
      t_.Start(Skew(arg));
    } else if (word == "start") {
      t_.Restart(Skew(arg));
    } else if (word == "stop") {
      t_.engine_.Close(t_.ctx_);
    } else if (word == "set") {
      clock_.Skew(Skew(arg));
    } else if (word == "sync") {
      boot_.Synchronise(true);
    } else if (word == "synced") {
      clock_.Skew(Skew(arg));
      boot_.Synchronise(true);
    } else if (word == "pass") {
      clock_.Pass(Duration(arg));
    } else if (word == "pause") {
      boot_.Pause(Duration(arg));
      clock_.Stall(Duration(arg));
    } else if (word == "copy" || word.starts_with("copy*")) {
      if (!Check(static_cast<bool>(t_.engine_), "a copy with the engine stopped")) return;
      const int n = word == "copy" ? 1 : std::stoi(word.substr(5));
      for (int i = 0; i < n; ++i) {
        const int64_t at = clock_.True();
        copied_.emplace_back(t_.Copy("copy " + std::to_string(copied_.size())), at);
      }
    } else if (word == "old") {
      old_ = "an item from an earlier boot";
      t_.Insert(*old_, clock_.True() - Duration(arg));
    } else if (word == "kept" || word == "gone") {
      if (!Check(old_.has_value(), "no old item")) return;
      Check(t_.IsListed(*old_) == (word == "kept"), "the old item is not " + word);
    } else if (word == "expiring") {
      expiring_ = t_.Copy("expiring", Duration(arg));
    } else if (word == "expired") {
      if (!Check(expiring_.has_value(), "no expiring copy")) return;
      std::vector<std::string> swept = t_.core().cleanup->Sweep();
      Check(std::find(swept.begin(), swept.end(), *expiring_) != swept.end(), "not swept");
    } else {
      Check(false, "unknown word " + w);
    }
    if (word == "boot" || word == "start")
      Check(static_cast<bool>(t_.engine_), "the engine did not start");
  }

  bool Check(bool holds, const std::string& what) {
    if (!holds) {
      ADD_FAILURE() << what;
      ok_ = false;
    }
    return holds;
  }

  void ExpectCopiesListed() {
    std::vector<std::string> want;
    for (auto it = copied_.rbegin(); it != copied_.rend(); ++it) want.push_back(it->first);
    if (t_.max_items_ > 0 && want.size() > static_cast<size_t>(t_.max_items_)) {
      want.resize(static_cast<size_t>(t_.max_items_));
    }
    std::vector<std::string> listed;
    for (const std::string& id : t_.ListedIds()) {
      if (id != old_ && id != expiring_) listed.push_back(id);
    }
    EXPECT_EQ(listed, want) << "every copy kept, listed in copy order";
    ok_ = ok_ && listed == want;
  }

  HistoryTimelineTest& t_;
  SkewedClock& clock_;
  TestBootClock& boot_;
  const bool synchronised_boots_;
  std::vector<std::pair<std::string, int64_t>> copied_;  // ID and true time, oldest first
  std::optional<std::string> old_;
  std::optional<std::string> expiring_;
  bool ok_ = true;
};

struct Sequence {
  std::string name;
  std::string steps;  // ends with the clock right
  int64_t retention_days = 180;
  int64_t max_items = 0;
};

TEST_F(HistoryTimelineTest, NoSettingOfTheClockWithinABootAgesAnItemBeyondItsTrueAge) {
  const std::vector<Sequence> sequences = {
      {"ten copies, a start 200 days ahead, a copy, a second start still ahead",
       "boot:0d copy*10 start:+200d copy start:+200d start:0d"},
      {"ten copies, the clock moved 200 days ahead while running, a copy, a start still ahead",
       "boot:0d copy*10 set:+200d copy start:+200d start:0d"},
      {"a history first started 200 days behind, copies, then the clock right, a copy, a start",
       "boot:-200d copy*3 start:0d copy start:0d"},
      {"a history first started 3 days behind under a retention of 1 day",
       "boot:-3d copy*3 start:0d copy start:0d", 1},
      {"an empty history first started 10 years ahead", "boot:+10y copy*3 start:0d copy"},
      {"back and forth up to 10 years, at starts and while running, time passing between",
       "boot:+10y copy pass:1d set:-10y copy start:-10y copy pass:2d start:+200d copy "
       "set:+3y copy start:-1d copy pass:1d start:0d"},
  };
  // Whether the kernel says the clock is synchronised from the boot on, or never does (a machine
  // without a time service, or the clock set under the engine by a test).
  for (const bool synchronised : {false, true}) {
    for (const Sequence& seq : sequences) {
      SCOPED_TRACE(seq.name + (synchronised ? ", synchronised" : ", never synchronised"));
      engine_.Close(ctx_);
      profile_ = "profile " + seq.name + (synchronised ? " s" : "");
      retention_days_ = seq.retention_days;
      Script run(*this, clock_, boot_, synchronised);
      if (run.Steps(seq.steps)) run.ExpectDatedTruly();
    }
  }
}

// A machine whose clock is wrong at every boot until a time service, a minute later, sets it
// right: a hardware clock in local time, ahead or behind, or none at all (each boot starts at
// the last shutdown's time). Every copy keeps the date it was made, whatever the boots before
// it, and nothing goes for an age it does not have.
TEST_F(HistoryTimelineTest, ACorrectionAtBootMovesOnlyTheCopiesMadeOnTheWrongClock) {
  // "fix" is the correction; each case runs with the flag never set, set with the correction,
  // and set at a reading after it.
  const std::vector<Sequence> sequences = {
      {"8 hours ahead at each boot",
       "boot:+8h copy pass:1m fix copy pass:1h boot:+8h copy pass:1m fix copy pass:1h "
       "boot:+8h copy pass:1m fix copy pass:1h boot:+8h copy pass:1m fix copy",
       1},
      {"5 hours behind at each boot",
       "boot:-5h copy pass:1m fix copy pass:1h boot:-5h copy pass:1m fix copy pass:1h "
       "boot:-5h copy pass:1m fix copy pass:1h boot:-5h copy pass:1m fix copy",
       1},
      {"no hardware clock, 3 days off between boots",
       "boot:0s copy pass:3d boot:-3d copy pass:1m fix copy pass:3d boot:-3d copy pass:1m fix "
       "copy pass:3d boot:-3d copy pass:1m fix copy",
       30},
      {"a boot at 1970 under a count limit of 3",
       "boot:0s copy*3 pass:1h boot:1970 copy*2 pass:1m fix copy pass:1h boot:0s copy", 1, 3},
      {"stopped before the correction or between it and the flag, started after",
       "boot:+8h copy pass:1m fix copy pass:1h boot:+8h copy pass:1m stop pass:1m set:0s "
       "start:0s copy pass:1h boot:+8h copy stop pass:1m fix start:0s copy pass:1h boot:+8h "
       "copy pass:1m set:0s copy stop pass:1m sync start:0s copy set:+200d copy set:0s copy",
       1},
      {"a step while verified moves every item",
       "boot:+8h copy pass:1m fix copy pass:1h boot:+8h copy pass:1m set:0s sync copy "
       "set:+200d copy start:+200d copy set:0s copy",
       1},
  };
  const std::vector<std::pair<std::string, std::string>> corrections = {
      {"never synchronised", "set:0s"},
      {"synchronised with the correction", "synced:0s"},
      {"synchronised a look later", "set:0s sync"}};
  for (const auto& [flag, fix] : corrections) {
    for (const Sequence& seq : sequences) {
      SCOPED_TRACE(seq.name + ", " + flag);
      engine_.Close(ctx_);
      profile_ = "profile " + seq.name + " " + flag;
      retention_days_ = seq.retention_days;
      max_items_ = seq.max_items;
      std::string steps;
      std::istringstream words(seq.steps);
      for (std::string w; words >> w;) steps += (w == "fix" ? fix : w) + " ";
      Script run(*this, clock_, boot_, false);
      if (run.Steps(steps)) run.ExpectDatedTruly();
    }
  }
}

// Cuts by age wait while the boot's clock is not verified, for at most 15 minutes of boot time
// after the boot's first reading or the last setting seen; expiries never wait.
TEST_F(HistoryTimelineTest, CutsByAgeWaitForTheClockForABoundedTime) {
  const std::vector<Sequence> sequences = {
      {"a time service sets the clock right within the wait",
       "boot:0s sync old:20h pass:1m boot:+8h kept pass:14m kept set:0s sync kept pass:224m kept "
       "pass:2m gone",
       1},
      {"no time service: the clock is taken as it is after the wait",
       "boot:0s sync old:20h pass:1m boot:+8h kept pass:14m kept pass:59s kept pass:1s gone", 1},
      {"no time service, 10-minute boots a day apart: the wait is summed over the boots",
       "boot:0s old:6d pass:10m kept stop pass:1d boot:0s kept pass:4m kept pass:1m gone", 1},
      {"after a boot whose clock was verified, the next boot waits afresh",
       "boot:0s pass:10m sync stop pass:1d boot:+8h old:20h kept pass:14m kept pass:1m gone", 1},
      {"a setting before the clock is verified starts the summed wait again",
       "boot:0s old:6d pass:10m set:+1m pass:5m kept stop pass:1d boot:0s pass:9m kept pass:1m "
       "gone",
       1},
      {"a start within the boot does not start the wait again",
       "boot:0s old:20h pass:1m boot:+8h pass:10m start:+8h kept pass:5m gone", 1},
      {"a setting before the clock is verified starts it again",
       "boot:0s old:20h pass:1m boot:+8h pass:10m set:+9h kept pass:14m kept pass:1m gone", 1},
      {"an expiry does not wait", "boot:0s copy pass:1h boot:-5h expiring:60s pass:1m expired", 1},
      {"a clock set ahead by hand before it is verified ages no earlier item by the setting",
       "boot:0s old:170d pass:1m boot:0s set:+200d pass:16m kept pass:9d kept pass:1d gone", 180},
      {"nor does one set ahead in steps and partly back",
       "boot:0s old:170d pass:1m boot:0s set:+300d set:+100d pass:16m kept pass:9d kept pass:1d "
       "gone",
       180},
      {"a setting back leaves the clock's cut as it is",
       "boot:0s old:20h pass:1m boot:+8h set:-1h pass:16m kept pass:3h kept pass:1h kept pass:1h "
       "gone",
       1},
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.name);
    engine_.Close(ctx_);
    profile_ = "profile " + seq.name;
    retention_days_ = seq.retention_days;
    Script run(*this, clock_, boot_, false);
    run.Steps(seq.steps);
  }
}

// A virtual machine paused for hours, its wall clock then stepped to the time by its time service:
// the clock was right before the pause, so no item moves, and the items age by the true time.
// A step on a clock taken as wrong (within the wait after its boot) or too large for a pause is a
// setting, as the cases above show.
TEST_F(HistoryTimelineTest, ACatchUpAfterAPauseMovesNoItem) {
  struct Pause {
    std::string name;
    std::string steps;
    bool synchronised;  // the kernel says synchronised from the boot on
  };
  const std::vector<Pause> pauses = {
      {"a synchronised clock",
       "boot:0s copy pass:1m copy old:20h pause:8h kept synced:0s gone copy pass:1m copy", true},
      {"a clock never synchronised, stepped once it had run the wait",
       "boot:0s copy pass:20m copy old:20h pause:8h kept set:0s gone copy", false},
      {"one set right after its boot and then run the wait",
       "boot:-5h copy pass:1m set:0s copy pass:15m pause:8h set:0s copy", false},
      {"a start between the pause and the step",
       "boot:0s copy pass:1m pause:8h start:-8h synced:0s copy", true},
  };
  for (const Pause& p : pauses) {
    SCOPED_TRACE(p.name);
    engine_.Close(ctx_);
    profile_ = "profile " + p.name;
    retention_days_ = 1;
    Script run(*this, clock_, boot_, p.synchronised);
    if (run.Steps(p.steps)) run.ExpectDatedTruly();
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
  const std::string ahead = Copy("the clock then set ahead", 60'000);
  clock_.Skew(kDayMs);
  EXPECT_TRUE(core().cleanup->Sweep().empty());
  clock_.Skew(-kDayMs);
  const std::string back = Copy("the clock then set back", 60'000);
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
