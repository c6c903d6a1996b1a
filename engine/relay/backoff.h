// The retry delays of a mailbox: the event stream's reconnect delay with its count of short
// sessions, and the listing's retry delay. Each starts at 500 ms and doubles up to 30 s.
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

}  // namespace zuvi::engine::relay
