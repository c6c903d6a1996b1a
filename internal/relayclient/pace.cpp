#include "internal/relayclient/pace.h"

#include <algorithm>

namespace zuvi::relayclient {

namespace {

// Far beyond any relay exchange; keeps the arithmetic below from overflowing.
constexpr int64_t kMostBytes = int64_t{1} << 40;

}  // namespace

ExchangeWatch::ExchangeWatch(const RequestPace& pace, int64_t start_ns)
    : pace_(pace), start_ns_(start_ns), last_move_ns_(start_ns) {}

int64_t ExchangeWatch::AllowedMs(int64_t bytes) const {
  const int64_t floor = std::max<int64_t>(1, pace_.floor_bytes_per_s);
  return pace_.base_ms + std::clamp<int64_t>(bytes, 0, kMostBytes) * 1000 / floor;
}

ExchangeWatch::Verdict ExchangeWatch::Observe(int64_t now_ns, const ExchangeBytes& seen) {
  const int64_t moved = seen.sent + seen.received + seen.drained;
  if (moved > moved_) {
    moved_ = moved;
    last_move_ns_ = now_ns;
  }
  if (pace_.stall_ms > 0 && (now_ns - last_move_ns_) / 1'000'000 > pace_.stall_ms) {
    return Verdict::kStalled;
  }
  const int64_t carried = seen.sent + seen.received;
  if ((now_ns - start_ns_) / 1'000'000 > AllowedMs(std::max(seen.expected, carried))) {
    return Verdict::kTooLong;
  }
  return Verdict::kGoOn;
}

}  // namespace zuvi::relayclient
