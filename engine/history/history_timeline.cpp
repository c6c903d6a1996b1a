#include "engine/history/history_timeline.h"

#include <algorithm>
#include <cstdlib>

#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

// How long cuts by age have waited at boot_ms of r's boot, summed over the boots since the clock
// was last verified or set.
int64_t WaitedMs(const store::HistoryClockReading& r, int64_t boot_ms) {
  return r.HeldMs + std::max<int64_t>(0, boot_ms - r.HoldFromBootMs);
}

}  // namespace

store::HistoryClockReading HistoryTimeline::Read() const {
  store::HistoryClockReading r;
  // The flag first: a time service sets the clock before it says so, so a flag that says
  // synchronised comes with a wall clock reading that shows the setting.
  r.Verified = boot_.WallClockSynchronised();
  r.BootID = boot_.BootId();
  r.BootMs = boot_.SinceBootNanos() / 1'000'000;
  r.WallMs = clock_.Now();
  r.HoldFromBootMs = r.BootMs;
  r.SeenBootMs = r.BootMs;
  return r;
}

void HistoryTimeline::Failed(std::string_view message, const base::Error& err) {
  // Logged once until the store answers again: a damaged file would repeat it at every sweep.
  if (failing_ || logger_ == nullptr) return;
  failing_ = true;
  logger_->Warn(message, {{"error", err}});
}

void HistoryTimeline::Record(const store::HistoryClockReading& reading, bool starts_boot) {
  last_ = reading;
  auto st = starts_boot ? db_.StartHistoryClockBoot(reading) : db_.SetHistoryClock(reading);
  recorded_ = static_cast<bool>(st);
  starting_ = starts_boot && !recorded_;
  if (!st) {
    Failed("history: the clock reading was not recorded", st.error());
  } else {
    failing_ = false;
  }
}

int64_t HistoryTimeline::Move(int64_t set_by, const store::HistoryClockReading& next,
                              int64_t expected) {
  const bool every = last_->Verified;
  auto st = every ? db_.MoveHistoryTimes(set_by, next) : db_.MoveMarkedHistoryTimes(set_by, next);
  if (!st) {
    Failed("history: the items' times did not follow the clock set", st.error());
    return expected;
  }
  failing_ = false;
  if (logger_ != nullptr) {
    logger_->Info(every ? "history: the clock was set; every item's times follow it"
                        : "history: the clock was set before it was known to be right; the "
                          "times stamped on it in this boot follow it",
                  {{"set_by_ms", set_by}});
  }
  last_ = next;
  recorded_ = true;
  moved_ = true;
  return next.WallMs;
}

std::optional<int64_t> HistoryTimeline::Now() {
  const store::HistoryClockReading now = Read();
  const bool synchronised = now.Verified;
  boot_ms_ = now.BootMs;
  // A step seen at a start was made while nothing watched the clock: a setting.
  const bool watched = loaded_;
  if (!loaded_) {
    auto stored = db_.HistoryClock();
    if (!stored) {
      Failed("history: the clock reading cannot be read", stored.error());
      return std::nullopt;
    }
    loaded_ = true;
    last_ = *stored;
    recorded_ = true;
  }
  // A boot clock behind the reading is another boot's, whatever its ID. A boot's first reading
  // is taken as it is: its clock is verified when it is synchronised already.
  if (!last_ || last_->BootID != now.BootID || now.BootMs < last_->BootMs) {
    store::HistoryClockReading first = now;
    // The wait goes on from where the last boot left it: on a machine that never synchronises,
    // items past their age go within a bounded time of running, however short each boot.
    if (last_ && !last_->Verified) {
      first.HeldMs = std::min(kAgeCutHoldMs, WaitedMs(*last_, last_->SeenBootMs));
    }
    Record(first, /*starts_boot=*/true);
    return now.WallMs;
  }
  if (!recorded_) Record(*last_, starting_);
  const int64_t expected = last_->WallMs + (now.BootMs - last_->BootMs);
  const int64_t set_by = now.WallMs - expected;
  const bool set = std::llabs(set_by) > kClockSetToleranceMs;
  if (last_->Verified) {
    if (!set) return now.WallMs;
    store::HistoryClockReading next = now;
    next.Verified = true;  // for the rest of the boot, whatever the flag says
    if (watched && CaughtUp(set_by, now)) return KeepTimes(set_by, next);
    return Move(set_by, next, expected);
  }
  if (!set && !synchronised) return now.WallMs;
  store::HistoryClockReading next = now;
  if (set && watched && CaughtUp(set_by, now)) {
    next.HoldFromBootMs = last_->HoldFromBootMs;
    next.HeldMs = last_->HeldMs;
    next.UnverifiedSetMs = last_->UnverifiedSetMs;
    return KeepTimes(set_by, next);
  }
  // A setting seen before the clock is verified starts the wait for cuts by age again, and the
  // items of earlier boots, which it did not move, are cut as if it had not been made.
  next.HoldFromBootMs = set ? now.BootMs : last_->HoldFromBootMs;
  next.HeldMs = set ? 0 : last_->HeldMs;
  if (!synchronised) next.UnverifiedSetMs = last_->UnverifiedSetMs + (set ? set_by : 0);
  if (set) return Move(set_by, next, expected);
  if (logger_ != nullptr) {
    logger_->Info("history: the clock is synchronised; every item's times are on one timeline");
  }
  Record(next, /*starts_boot=*/false);
  return now.WallMs;
}

bool HistoryTimeline::CaughtUp(int64_t set_by, const store::HistoryClockReading& now) const {
  if (set_by <= 0 || set_by > kCatchUpMaxMs) return false;
  // On a verified clock, a time service's step (a setting by hand unsynchronises the clock).
  if (last_->Verified) return now.Verified;
  // Else a step the clock was not synchronised by, once this boot's clock has run for the wait
  // since its first reading or the last setting, and so is taken as it is.
  return !now.Verified && now.BootMs - last_->HoldFromBootMs >= kAgeCutHoldMs;
}

int64_t HistoryTimeline::KeepTimes(int64_t set_by, const store::HistoryClockReading& next) {
  if (logger_ != nullptr) {
    logger_->Info(
        "history: the clock caught up with time the machine did not count; no item's "
        "time moves",
        {{"caught_up_ms", set_by}});
  }
  Record(next, /*starts_boot=*/false);
  return next.WallMs;
}

void HistoryTimeline::SeeWait(bool hold) {
  if (!recorded_ || last_->Verified || WaitedMs(*last_, last_->SeenBootMs) >= kAgeCutHoldMs) return;
  // Once in a while as the wait goes on, and as it ends, so that the next boot goes on from it.
  if (hold && boot_ms_ - last_->SeenBootMs < kWaitSeenEveryMs) return;
  auto st = db_.SeeHistoryClock(last_->BootID, boot_ms_);
  if (!st) {
    Failed("history: the time cuts by age waited was not recorded", st.error());
    return;
  }
  last_->SeenBootMs = boot_ms_;
}

std::optional<int64_t> HistoryTimeline::AgeCutNow() {
  const std::optional<int64_t> now = Now();
  if (!now || !last_) return now;
  const bool hold = !last_->Verified && WaitedMs(*last_, boot_ms_) < kAgeCutHoldMs;
  SeeWait(hold);
  if (hold != holding_ && logger_ != nullptr) {
    logger_->Info(hold ? "history: cuts by age wait until the clock is known to be right"
                       : "history: cuts by age are made again",
                  {{"verified", last_->Verified}});
  }
  holding_ = hold;
  if (hold) return std::nullopt;
  // A clock set ahead by hand before it is verified moved this boot's copies alone: the earlier
  // items' ages are what the clock says less that setting. One set back only keeps them longer.
  if (!last_->Verified) return std::min(*now, *now - last_->UnverifiedSetMs);
  return now;
}

}  // namespace zuvi::engine
