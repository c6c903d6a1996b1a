// The retry delays of the relay's receiving side: the event stream's reconnect delay with its count
// of short sessions, the listing's retry delay, the delay before a transfer whose assemblies keep
// failing is admitted again, the delay between attempts of a clean-up the relay refused, and that
// between an assembly's checks of what the relay holds. Each doubles up to 30 s, most from 500 ms.
//
// Thread safety: values owned by one loop.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zuvi::engine::relay {

inline constexpr int64_t kFirstRetryMs = 500;
inline constexpr int64_t kMaxRetryMs = 30'000;

class StreamBackoff {
 public:
  static constexpr int64_t kHealthySessionMs = 10'000;
  static constexpr int kShortSessionsUnhealthy = 3;

  // A subscription that lasted session_ms ended. True when the stream has now failed quickly
  // often enough in a row for its origin to count as unhealthy.
  bool Ended(int64_t session_ms) {
    if (session_ms > kHealthySessionMs) {
      short_sessions_ = 0;
      delay_ = kFirstRetryMs;
    } else {
      ++short_sessions_;
    }
    return short_sessions_ >= kShortSessionsUnhealthy;
  }
  // The wait before the next subscription.
  int64_t delay() const { return delay_; }
  // The wait ended by its timer (the delay doubles) or was cut short (the first delay again).
  void Waited(bool timer) { delay_ = timer ? std::min(delay_ * 2, kMaxRetryMs) : kFirstRetryMs; }

 private:
  int64_t delay_ = kFirstRetryMs;
  int short_sessions_ = 0;
};

class ListingBackoff {
 public:
  // The wait before the next listing after one that failed or succeeded: a timer of the current
  // delay (which then doubles) after a failure, none (-1) after a success.
  int64_t Next(bool failed) {
    if (!failed) {
      delay_ = kFirstRetryMs;
      return -1;
    }
    const int64_t wait = delay_;
    delay_ = std::min(delay_ * 2, kMaxRetryMs);
    return wait;
  }

 private:
  int64_t delay_ = kFirstRetryMs;
};

// A delay that starts at first_ms and doubles after each use up to max_ms, never shorter than what
// the relay asked for (its Retry-After, relayclient::kMaxRetryAfterMs at most), and starts again
// after progress.
class RetryDelay {
 public:
  explicit RetryDelay(int64_t first_ms = kFirstRetryMs, int64_t max_ms = kMaxRetryMs)
      : first_(first_ms), max_(max_ms), delay_(first_ms) {}
  // The wait before the next attempt; asked_ms: the relay's Retry-After, 0 for none.
  int64_t Next(int64_t asked_ms = 0) {
    const int64_t wait = std::max(delay_, asked_ms);
    delay_ = std::min(delay_ * 2, max_);
    return wait;
  }
  // The wait Next would give without asking.
  int64_t current() const { return delay_; }
  void Reset() { delay_ = first_; }

 private:
  int64_t first_;
  int64_t max_;
  int64_t delay_;
};

// The wait before a transfer whose assembly failed is admitted again: the first delay after a
// failure that held more chunks than any before it (it got further), a doubled one after each
// failure that did not; never shorter than what the relay asked for when it refused a fetch.
class AssemblyRetry {
 public:
  int64_t Failed(int64_t chunks_held, int64_t asked_ms = 0) {
    if (chunks_held > best_) {
      best_ = chunks_held;
      delay_.Reset();
    }
    return delay_.Next(asked_ms);
  }

 private:
  RetryDelay delay_;
  int64_t best_ = 0;
};

}  // namespace zuvi::engine::relay
