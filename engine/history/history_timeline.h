// The time the history dates its items by and ages them on. The wall clock can be set, ahead or
// back, before a start or while the engine runs; the boot clock measures true elapsed time
// across every start within one boot of the machine. The database keeps the last reading of
// both: when the wall clock disagrees with that reading plus the boot clock's elapsed time, it was
// set, and every item's times move by the difference first. So items keep the ages the boot clock
// measured (retention and expiry cut by them), and new items take the wall clock's time, listed
// before every item held, whatever the clock read when those were copied.
//
// The first reading of a boot (or of a history) is taken as it is: nothing shows how much time
// passed since the boot before, so items from earlier boots are aged by the wall clock alone.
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
  // Whether Now moved the items since the last call.
  bool TakeMoved() { return moved_.exchange(false); }

 private:
  store::HistoryClockReading Read() const;
  // Records reading as the first of its boot; a failure is logged and retried by the next Now.
  void Record(const store::HistoryClockReading& reading);
  void Failed(std::string_view message, const base::Error& err);

  base::Clock& clock_;
  platform::BootClock& boot_;
  store::Store& db_;
  base::Logger* logger_;
  bool loaded_ = false;                             // the stored reading was read
  std::optional<store::HistoryClockReading> last_;  // what the items' times agree with
  bool recorded_ = false;                           // last_ is the stored reading
  bool failing_ = false;                            // a store failure was logged
  std::atomic<bool> moved_{false};
};

}  // namespace zuvi::engine
