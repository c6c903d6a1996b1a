#include "engine/history/history_timeline.h"

#include <cstdlib>

#include "internal/store/store.h"

namespace zuvi::engine {

store::HistoryClockReading HistoryTimeline::Read() const {
  store::HistoryClockReading r;
  r.BootID = boot_.BootId();
  r.BootMs = boot_.SinceBootNanos() / 1'000'000;
  r.WallMs = clock_.Now();
  return r;
}

void HistoryTimeline::Failed(std::string_view message, const base::Error& err) {
  // Logged once until the store answers again: a damaged file would repeat it at every sweep.
  if (failing_ || logger_ == nullptr) return;
  failing_ = true;
  logger_->Warn(message, {{"error", err}});
}

void HistoryTimeline::Record(const store::HistoryClockReading& reading) {
  last_ = reading;
  auto st = db_.SetHistoryClock(reading);
  recorded_ = static_cast<bool>(st);
  if (!st) {
    Failed("history: the clock reading was not recorded", st.error());
  } else {
    failing_ = false;
  }
}

std::optional<int64_t> HistoryTimeline::Now() {
  const store::HistoryClockReading now = Read();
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
  // A boot clock behind the reading is another boot's, whatever its ID.
  if (!last_ || last_->BootID != now.BootID || now.BootMs < last_->BootMs) {
    Record(now);
    return now.WallMs;
  }
  if (!recorded_) Record(*last_);
  const int64_t expected = last_->WallMs + (now.BootMs - last_->BootMs);
  const int64_t set_by = now.WallMs - expected;
  if (std::llabs(set_by) <= kClockSetToleranceMs) return now.WallMs;
  if (auto st = db_.MoveHistoryTimes(set_by, now); !st) {
    Failed("history: the items' times did not follow the clock set", st.error());
    return expected;
  }
  failing_ = false;
  if (logger_ != nullptr) {
    logger_->Info("history: the clock was set; the items' times follow it",
                  {{"set_by_ms", set_by}});
  }
  last_ = now;
  recorded_ = true;
  moved_ = true;
  return now.WallMs;
}

}  // namespace zuvi::engine
