// The service over one profile started again and again with the system clock moved (libfaketime
// under the whole process; the boot clock stays true) and the kernel's clock synchronisation
// status as the test sets it (a preload of the test's own): within one boot, a clock set ahead or
// back, at a start or while the service runs, loses no item to the retention, and once it is
// right new copies take its time and are listed first. Across boots on a clock that is wrong at
// each boot until it is set right, every copy keeps the date it was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "internal/localapi/localapi.h"
#include "internal/store/store.h"
#include "platform/process.h"

namespace zuvi {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kMinuteMs = 60'000;
constexpr const char* kFakeTimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// Built beside the service (platform/clock_sync_preload.c).
std::string ClockSyncLib() { return vazeztest::BinDir() + "/zuvi-clock-sync-preload.so"; }

class ClockJumpVazez : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kFakeTimeLib))
        << kFakeTimeLib << " is missing: scripts/setup installs it";
    ASSERT_TRUE(fs::exists(ClockSyncLib())) << ClockSyncLib() << " is missing";
    char tmpl[] = "/tmp/zuvi-clock-XXXXXX";
    home_ = mkdtemp(tmpl);
    sock_ = home_ + "/zuvi.sock";
    client_ = api::Client(sock_);
    // Whatever the machine's own: a machine without a time service until a test says otherwise.
    SetSynchronised(false);
  }
  void TearDown() override {
    Stop();
    fs::remove_all(home_);
  }

  // Starts the service with its clock moved by offset ("-400d", "+200d"; empty: the true time).
  // The monotonic and boot clocks stay true, as they do when a system clock is set.
  void Start(const std::string& offset = "") {
    StartFaked(offset.empty() ? std::vector<std::string>{}
                              : std::vector<std::string>{"FAKETIME=" + offset});
  }
  // Starts the service with its clock moved by what the file clock_file() says at each reading.
  void StartOnClockFile(const std::string& offset) {
    SetClockFile(offset);
    StartFaked({"FAKETIME_TIMESTAMP_FILE=" + clock_file(), "FAKETIME_NO_CACHE=1"});
  }
  // The offset the running service's clock reads from its next reading on.
  void SetClockFile(const std::string& offset) {
    // Replaced whole, so that no reading meets half a file.
    ASSERT_TRUE(base::AtomicReplace(clock_file(), offset + "\n"));
  }
  std::string clock_file() const { return home_ + "/faketime"; }
  // Whether the kernel says a time service synchronises the clock, from the service's next
  // reading on.
  void SetSynchronised(bool synchronised) {
    ASSERT_TRUE(base::AtomicReplace(clock_sync_file(),
                                    synchronised ? "synchronised\n" : "unsynchronised\n"));
  }
  std::string clock_sync_file() const { return home_ + "/clock-sync"; }
  // The wall and boot clocks read ms later from the service's next reading on, as after a
  // suspension of the machine of as long.
  void PassUnseen(int64_t ms) {
    passed_ms_ += ms;
    ASSERT_TRUE(base::AtomicReplace(clock_passed_file(), std::to_string(passed_ms_) + "\n"));
  }
  std::string clock_passed_file() const { return home_ + "/clock-passed"; }
  void Configure(int retention_days, int max_items) {
    ASSERT_TRUE(base::AtomicReplace(
        home_ + "/config.toml", "[history]\nretention_days = " + std::to_string(retention_days) +
                                    "\nmax_items = " + std::to_string(max_items) + "\n"));
  }

  void StartFaked(const std::vector<std::string>& faked) {
    std::vector<std::string> env = vazeztest::ServiceEnv(home_, sock_);
    env.push_back("ZUVI_TEST_CLOCK_SYNC_FILE=" + clock_sync_file());
    env.push_back("ZUVI_TEST_CLOCK_PASSED_FILE=" + clock_passed_file());
    if (faked.empty()) {
      env.push_back("LD_PRELOAD=" + ClockSyncLib());
    } else {
      env.push_back("LD_PRELOAD=" + ClockSyncLib() + ":" + kFakeTimeLib);
      env.insert(env.end(), faked.begin(), faked.end());
      env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
      // AddressSanitizer's allocator reads the clock before libfaketime has set itself up, and
      // that ends in a false double free, unless it never releases memory on a timer.
      constexpr std::string_view kNoTimedRelease = "allocator_release_to_os_interval_ms=-1";
      auto asan = std::find_if(env.begin(), env.end(),
                               [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
      if (asan != env.end()) {
        *asan += ":" + std::string(kNoTimedRelease);
      } else {
        env.push_back("ASAN_OPTIONS=" + std::string(kNoTimedRelease));
      }
    }
    proc_ = vazeztest::StartVazez(sock_, {}, std::move(env));
    ASSERT_NE(proc_, nullptr);
    auto inst = client_.Service(ctx_);
    ASSERT_TRUE(inst.ok()) << inst.error().message();
    id_ = inst->id;
  }
  void Stop() {
    if (!proc_) return;
    EXPECT_TRUE(client_.StopService(ctx_, id_));
    auto rc = proc_->Wait();
    EXPECT_TRUE(rc && *rc == 0) << (rc ? *rc : -1000);
    proc_.reset();
  }
  void Restart(const std::string& offset = "") {
    Stop();
    Start(offset);
  }

  // Copies text and returns the history ID it committed.
  std::string Copy(const std::string& text) {
    api::SubmitInput in = vazeztest::TextSubmission(text, "r-" + std::to_string(++requests_));
    in.local_only = true;
    auto res = client_.Submit(ctx_, in);
    EXPECT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->phase, "committed") << (res->error ? res->error->message : "");
    return res->history_id;
  }
  // The history's items, by ID.
  std::vector<api::HistoryItem> Items() {
    auto page = client_.ListHistory(ctx_, "", "");
    EXPECT_TRUE(page.ok()) << page.error().message();
    return page.ok() ? page->items : std::vector<api::HistoryItem>{};
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const api::HistoryItem& i : Items()) ids.push_back(i.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The history's items, newest first, each copy in its own order once the clock is right, and a
  // copy made now takes the true time and is listed first.
  void ExpectInCopyOrderThenNow(const std::vector<std::string>& copied) {
    const int64_t before = base::RealClock().Now();
    const std::string now = Copy("copied once the clock is right");
    const int64_t after = base::RealClock().Now();
    const std::vector<api::HistoryItem> items = Items();
    std::vector<std::string> listed;
    for (const api::HistoryItem& i : items) listed.push_back(i.id);
    std::vector<std::string> want = {now};
    want.insert(want.end(), copied.rbegin(), copied.rend());
    EXPECT_EQ(listed, want);
    ASSERT_FALSE(items.empty());
    EXPECT_GE(items.front().created_at_ms, before);
    EXPECT_LE(items.front().created_at_ms, after);
  }
  // A virtual machine paused 8 hours (no clock of its own ran meanwhile), whose wall clock is then
  // stepped to the time while the service runs: every item keeps the date of its copy, those
  // copied after the step included, synchronised or not (a clock never synchronised has run 16
  // minutes first, past the wait after its boot).
  void ExpectACatchUpAfterAPauseMovesNoItem(bool synchronised) {
    Configure(1, 0);
    SetSynchronised(synchronised);
    struct Copied {
      std::string id;
      int64_t from, to;  // the machine's time around the copy
    };
    std::vector<Copied> copied;
    int64_t ahead = 0;  // of the machine's time before the pause
    auto copy = [&](const std::string& text) {
      const int64_t from = base::RealClock().Now() + passed_ms_ + ahead;
      const std::string id = Copy(text);
      copied.push_back({id, from, base::RealClock().Now() + passed_ms_ + ahead});
    };
    StartOnClockFile("+0");
    copy("copied at the start");
    if (!synchronised) {
      Stop();
      PassUnseen(16 * kMinuteMs);
      StartOnClockFile("+0");
      copy("copied 16 minutes later");
    }
    copy("copied before the pause");
    SetClockFile("+8h");
    ahead = 8 * 60 * kMinuteMs;
    copy("copied after the catch-up");
    const std::vector<api::HistoryItem> items = Items();
    ASSERT_EQ(items.size(), copied.size());
    for (const api::HistoryItem& i : items) {
      auto made =
          std::find_if(copied.begin(), copied.end(), [&](const Copied& k) { return k.id == i.id; });
      ASSERT_NE(made, copied.end());
      EXPECT_GE(i.created_at_ms, made->from - kMinuteMs) << i.id;
      EXPECT_LE(i.created_at_ms, made->to + kMinuteMs) << i.id;
    }
  }

  // The service's last clock reading, read with the service stopped.
  store::HistoryClockReading StoredReading() {
    auto db = store::Store::Open(home_ + "/zuvi.db");
    EXPECT_TRUE(db) << db.error().message();
    if (!db) return {};
    auto reading = (*db)->HistoryClock();
    EXPECT_TRUE(reading && *reading) << "no clock reading";
    EXPECT_TRUE((*db)->Close());
    return reading && *reading ? **reading : store::HistoryClockReading{};
  }
  // Makes the service's last clock reading one from an earlier boot, as a reboot would.
  void MarkEarlierBoot() {
    auto db = store::Store::Open(home_ + "/zuvi.db");
    ASSERT_TRUE(db) << db.error().message();
    auto reading = (*db)->HistoryClock();
    ASSERT_TRUE(reading && *reading) << "no clock reading";
    (*reading)->BootID = "an earlier boot";
    ASSERT_TRUE((*db)->SetHistoryClock(**reading));
    ASSERT_TRUE((*db)->Close());
  }

  std::string home_;
  std::string sock_;
  base::Context ctx_ = base::Context::Background();
  api::Client client_{""};
  std::unique_ptr<platform::Process> proc_;
  std::string id_;
  int requests_ = 0;
  int64_t passed_ms_ = 0;
};

// Starts with the clock moved as a case says, copies after each, then the clock right.
struct WrongAtStarts {
  std::string name;
  std::vector<std::string> starts;  // each start's offset; "" the true time
  int retention_days = 0;           // 0: the default
};

class ClockWrongAtStartsVazez : public ClockJumpVazez,
                                public ::testing::WithParamInterface<WrongAtStarts> {};

TEST_P(ClockWrongAtStartsVazez, LosesNothingWithinABootOnceRight) {
  const WrongAtStarts& c = GetParam();
  if (c.retention_days > 0) {
    ASSERT_TRUE(base::AtomicReplace(
        home_ + "/config.toml",
        "[history]\nretention_days = " + std::to_string(c.retention_days) + "\n"));
  }
  std::vector<std::string> copied;
  for (const std::string& offset : c.starts) {
    Restart(offset);
    for (int i = 0; i < 3; ++i) copied.push_back(Copy("copied at " + offset + std::to_string(i)));
    EXPECT_EQ(Ids(), Sorted(copied));
  }
  Restart();
  EXPECT_EQ(Ids(), Sorted(copied)) << "the first start with the clock right";
  copied.push_back(Copy("the first copy with the clock right"));
  Restart();
  ExpectInCopyOrderThenNow(copied);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockWrongAtStartsVazez,
    ::testing::Values(
        WrongAtStarts{"AStart200DaysAheadThenASecondStillAhead", {"", "+200d", "+200d"}},
        WrongAtStarts{"AHistoryFirstStarted200DaysBehind", {"-200d"}},
        WrongAtStarts{"AHistoryFirstStarted3DaysBehindUnderARetentionOf1Day", {"-3d"}, 1},
        WrongAtStarts{"AnEmptyHistoryFirstStarted10YearsAhead", {"+3650d"}},
        WrongAtStarts{"ALaterStart400DaysBehind", {"", "-400d"}}),
    [](const ::testing::TestParamInfo<WrongAtStarts>& info) { return info.param.name; });

TEST_F(ClockJumpVazez, AClockMovedAheadWhileRunningLosesNothingOnceRight) {
  StartOnClockFile("+0");
  std::vector<std::string> copied;
  for (int i = 0; i < 10; ++i) copied.push_back(Copy("copied on time " + std::to_string(i)));

  SetClockFile("+200d");
  copied.push_back(Copy("copied after the jump"));
  ASSERT_GE(Items().front().created_at_ms, base::RealClock().Now() + 199 * kDayMs)
      << "the service did not see the jump";
  Restart("+200d");
  EXPECT_EQ(Ids(), Sorted(copied)) << "a start still ahead";

  Restart();
  ExpectInCopyOrderThenNow(copied);
}

// A machine without a time service, used in 10-minute boots, retention 1 day: cuts by age wait
// for the clock 15 minutes of running summed over the boots, so an item past the retention goes
// within the third boot (time passes while the service is stopped within a boot, so that no
// reading meets the clocks half moved).
TEST_F(ClockJumpVazez, ShortBootsOnAClockNeverSynchronisedStillGetTheirRetention) {
  Configure(1, 0);
  Start("-6d");  // a boot whose clock read six days earlier than now
  const std::string old = Copy("copied six days ago");
  Stop();
  auto listed = [&] {
    const std::vector<std::string> ids = Ids();
    return std::find(ids.begin(), ids.end(), old) != ids.end();
  };
  // Each boot: a start, a copy (each copy is followed by the cleanup), ten minutes, a start.
  std::vector<std::string> copied;
  for (int boot = 2; boot <= 3; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    MarkEarlierBoot();
    Start();
    copied.push_back(Copy("copied at the start of boot " + std::to_string(boot)));
    if (boot == 3) break;
    EXPECT_TRUE(listed()) << "cuts by age wait for the clock";
    Stop();
    PassUnseen(10 * kMinuteMs);
    Start();
    copied.push_back(Copy("copied ten minutes into boot " + std::to_string(boot)));
    EXPECT_TRUE(listed()) << "after 10 of the 15 minutes";
    Stop();
  }
  EXPECT_TRUE(listed()) << "at the start of boot 3, 10 of the 15 minutes have passed";
  Stop();
  PassUnseen(5 * kMinuteMs);
  Start();
  copied.push_back(Copy("copied five minutes into boot 3"));
  EXPECT_FALSE(listed()) << "15 minutes of running over the boots, and the item is 6 days old";
  EXPECT_EQ(Ids(), Sorted(copied)) << "the boots' own copies stay";
}

TEST_F(ClockJumpVazez, ACatchUpAfterAPauseMovesNoItemOnASynchronisedClock) {
  ExpectACatchUpAfterAPauseMovesNoItem(true);
}

TEST_F(ClockJumpVazez, ACatchUpAfterAPauseMovesNoItemOnAClockNeverSynchronised) {
  ExpectACatchUpAfterAPauseMovesNoItem(false);
}

// A clock wrong by as much at each of four boots (a hardware clock kept in local time, ahead or
// behind, or none: each boot starts at the last shutdown's time, here 3 days off), set right
// after the first copies of the boot, with or without the kernel then saying it is synchronised.
struct WrongAtEachBoot {
  std::string name;
  std::string offset;  // the clock at each boot
  bool synchronised;   // the correction comes with the synchronised flag
  int max_items = 0;   // 0: none
};

class ClockWrongAtEachBootVazez : public ClockJumpVazez,
                                  public ::testing::WithParamInterface<WrongAtEachBoot> {};

// Every copy keeps its date within a minute, nothing goes for an age it does not have, and under
// a count limit the newest copies stay.
TEST_P(ClockWrongAtEachBootVazez, EveryCopyKeepsItsDate) {
  const WrongAtEachBoot& c = GetParam();
  Configure(1, c.max_items);
  struct Copied {
    std::string id;
    int64_t from, to;  // the true time around the copy
  };
  std::vector<Copied> copied;  // oldest first
  auto copy = [&](const std::string& text) {
    const int64_t from = base::RealClock().Now();
    const std::string id = Copy(text);
    copied.push_back({id, from, base::RealClock().Now()});
  };
  for (int boot = 1; boot <= 4; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    if (boot > 1) MarkEarlierBoot();
    SetSynchronised(false);
    StartOnClockFile(c.offset);
    copy("copied at the start of boot " + std::to_string(boot));
    copy("copied again at the start of boot " + std::to_string(boot));
    SetClockFile("+0");
    if (c.synchronised) SetSynchronised(true);
    copy("copied once boot " + std::to_string(boot) + " set the clock right");
    Stop();
    EXPECT_EQ(StoredReading().Verified, c.synchronised) << "what the service read of the kernel";
  }
  Start();
  std::vector<std::string> want;
  for (auto it = copied.rbegin(); it != copied.rend(); ++it) want.push_back(it->id);
  if (c.max_items > 0) want.resize(static_cast<size_t>(c.max_items));
  const std::vector<api::HistoryItem> items = Items();
  std::vector<std::string> listed;
  for (const api::HistoryItem& i : items) listed.push_back(i.id);
  EXPECT_EQ(listed, want) << "every copy kept (the newest under a count limit), in copy order";
  for (const api::HistoryItem& i : items) {
    auto made =
        std::find_if(copied.begin(), copied.end(), [&](const Copied& k) { return k.id == i.id; });
    ASSERT_NE(made, copied.end());
    EXPECT_GE(i.created_at_ms, made->from - kMinuteMs) << i.id;
    EXPECT_LE(i.created_at_ms, made->to + kMinuteMs) << i.id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockWrongAtEachBootVazez,
    ::testing::Values(WrongAtEachBoot{"EightHoursAhead", "+8h", false},
                      WrongAtEachBoot{"EightHoursAheadThenSynchronised", "+8h", true},
                      WrongAtEachBoot{"FiveHoursBehind", "-5h", false},
                      WrongAtEachBoot{"FiveHoursBehindThenSynchronised", "-5h", true},
                      WrongAtEachBoot{"AtTheLastShutdown", "-3d", false},
                      WrongAtEachBoot{"AtTheLastShutdownThenSynchronised", "-3d", true},
                      WrongAtEachBoot{"FiveHoursBehindUnderACountLimit", "-5h", false, 3}),
    [](const ::testing::TestParamInfo<WrongAtEachBoot>& info) { return info.param.name; });

}  // namespace
}  // namespace zuvi
