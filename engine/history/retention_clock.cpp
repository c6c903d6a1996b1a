#include "engine/history/retention_clock.h"

#include <algorithm>

#include "internal/store/store.h"

namespace zuvi::engine {

RetentionClock::RetentionClock(base::Clock& clock, store::Store& db) : clock_(clock), db_(db) {
  Anchor();
}

void RetentionClock::Anchor() {
  auto newest = db_.NewestHistoryCreatedMs();
  if (!newest) return;
  anchor_ms_ = *newest > 0 ? *newest : clock_.Now();
  anchor_mono_ns_ = clock_.MonotonicNanos();
}

std::optional<int64_t> RetentionClock::Now() {
  if (!anchor_ms_) Anchor();
  if (!anchor_ms_) return std::nullopt;
  const int64_t elapsed_ms = (clock_.MonotonicNanos() - anchor_mono_ns_) / 1'000'000;
  return std::min(clock_.Now(), *anchor_ms_ + std::max<int64_t>(elapsed_ms, 0));
}

}  // namespace zuvi::engine
