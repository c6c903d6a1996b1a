// The time the history dates its items by and ages them on. The wall clock can be set, ahead or
// back, before a start or while the engine runs; the boot clock measures true elapsed time
// across every start within one boot of the machine. The database keeps the last reading of
// both: when the wall clock disagrees with that reading plus the boot clock's elapsed time, it was
// set, and items' times move by the difference first. So items keep the ages the boot clock
// measured (retention and expiry cut by them), and new items take the wall clock's time, listed
// before every item held, whatever the clock read when those were copied.
//
// Nothing measures the time between two boots, and a machine's clock is often wrong when it
// boots (a hardware clock kept in local time, or none at all) until a time service sets it. So
// a boot is verified once the kernel says a time service synchronised the clock, at any reading
// of the boot; until then the store marks the times it stamps as this boot's, and a setting of
// the clock moves those alone: the correction a time service makes moves the copies made on the
// wrong clock, and never the items that earlier boots dated. Once verified, a setting moves every
// item. Cuts by age wait while the boot is not verified, for at most kAgeCutHoldMs of running
// since the last boot that was verified or the last setting seen, summed over boots (so a machine
// without a time service still gets its retention, however short its boots), and then leave out
// what the settings seen before it was verified put the clock ahead by; expiries never wait.
//
// A step forward of the wall clock is a catch-up, not a setting, when the clock was right before
// it and time passed that the boot clock did not count (a virtual machine paused, then set to the
// time by its time service): no item moves. It is one when it comes while the engine runs (one
// seen at a start was made while nothing watched), the boot is verified and the clock is
// still synchronised with the step, or when the boot is not verified, the clock is not
// synchronised by the step and it had run kAgeCutHoldMs since the boot's first reading or the last
// setting; in either case for at most kCatchUpMaxMs.
//
// Thread safety: not thread-safe; HistoryCleanup calls Now under the history lock. TakeMoved may
// be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "internal/store/records.h"
#include "platform/boot_clock.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

// A disagreement up to this much is the clocks' reading apart, not a setting of the wall clock.
inline constexpr int64_t kClockSetToleranceMs = 1000;
// How long, in boot time, cuts by age wait for a boot's clock to be verified.
inline constexpr int64_t kAgeCutHoldMs = 15 * 60 * 1000;
// The largest step forward taken for a catch-up after a pause; a larger one is a setting.
inline constexpr int64_t kCatchUpMaxMs = 7 * 24 * 60 * 60 * 1000LL;
// How often, in boot time, the wait of cuts by age is recorded while it goes on.
inline constexpr int64_t kWaitSeenEveryMs = 10 * 1000;

class HistoryTimeline {
 public:
  // Every reference must outlive the object; logger may be null.
  HistoryTimeline(base::Clock& clock, platform::BootClock& boot, store::Store& db,
                  base::Logger* logger)
      : clock_(clock), boot_(boot), db_(db), logger_(logger) {}
  HistoryTimeline(const HistoryTimeline&) = delete;
  HistoryTimeline& operator=(const HistoryTimeline&) = delete;

  // Now in Unix milliseconds, after moving the items when the wall clock was set since the last
  // reading of this boot. When the move fails, the time on the items' timeline as it stands;
  // nullopt while the stored reading cannot be read. REQUIRES: history lock held.
  std::optional<int64_t> Now();
  // The time items are cut by their age at: Now, less what the clock was set ahead by before the
  // boot was verified (the items of earlier boots did not follow that); nullopt while such cuts
  // wait for the boot's clock to be verified. REQUIRES: history lock held.
  std::optional<int64_t> AgeCutNow();
  // Whether Now moved the items since the last call.
  bool TakeMoved() { return moved_.exchange(false); }

 private:
  // What the clocks read now; Verified is whether a time service synchronises the wall clock.
  store::HistoryClockReading Read() const;
  // Records reading (the first of its boot when starts_boot); a failure is logged and retried by
  // the next Now.
  void Record(const store::HistoryClockReading& reading, bool starts_boot);
  // Moves the items' times by set_by to agree with next, the reading of this boot now: every
  // item's when the boot was verified before, else the marked ones'. Returns the time to give.
  int64_t Move(int64_t set_by, const store::HistoryClockReading& next, int64_t expected);
  // Whether a step of set_by to the reading now is a catch-up after a pause.
  bool CaughtUp(int64_t set_by, const store::HistoryClockReading& now) const;
  // Records next after a catch-up, moving no item. Returns the time to give.
  int64_t KeepTimes(int64_t set_by, const store::HistoryClockReading& next);
  // Records how long cuts by age have waited in this boot, hold being whether they still wait.
  void SeeWait(bool hold);
  void Failed(std::string_view message, const base::Error& err);

  base::Clock& clock_;
  platform::BootClock& boot_;
  store::Store& db_;
  base::Logger* logger_;
  bool loaded_ = false;                             // the stored reading was read
  std::optional<store::HistoryClockReading> last_;  // what the items' times agree with
  bool recorded_ = false;                           // last_ is the stored reading
  bool starting_ = false;                           // last_, not recorded, starts its boot
  int64_t boot_ms_ = 0;                             // the boot clock at the last Now
  bool holding_ = false;                            // AgeCutNow last said to wait
  bool failing_ = false;                            // a store failure was logged
  std::atomic<bool> moved_{false};
};

}  // namespace zuvi::engine
