// The time the history's retention cuts by. The system clock can be wrong: set ahead, every item
// would look old and go for good. So the cut never runs past the time of the newest item held
// when the engine opened plus the time the process has measured (monotonically) since: a clock
// set ahead before the start, or moved ahead while the engine runs, ages nothing, and a clock set
// back only keeps more (and once it is put right while the engine runs, the cut follows the
// measured time again). Items past the retention by the history's own times still go.
//
// On an empty history there is no item to hold the clock against, and its time is taken as it is.
//
// Thread safety: not thread-safe; HistoryCleanup calls it under the history lock.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

class RetentionClock {
 public:
  // Reads the newest item's time at once; the references must outlive the object.
  RetentionClock(base::Clock& clock, store::Store& db);
  RetentionClock(const RetentionClock&) = delete;
  RetentionClock& operator=(const RetentionClock&) = delete;

  // Now for retention, in Unix milliseconds; nullopt while the newest item's time cannot be read.
  std::optional<int64_t> Now();

 private:
  // Takes the anchor when the store answers.
  void Anchor();

  base::Clock& clock_;
  store::Store& db_;
  std::optional<int64_t> anchor_ms_;  // the newest item's time (an empty history: the clock's)
  int64_t anchor_mono_ns_ = 0;
};

}  // namespace zuvi::engine
