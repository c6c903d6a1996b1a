// A manual clock moved along with the real one on a thread of its own, so that engines on that
// clock run their timers as they would (benches that drive the engines' test fixtures).
//
// Thread safety: made and destroyed on one thread; the clock is moved only by the follower.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/clock.h"

namespace zuvi::bench {

class ClockFollower {
 public:
  // on_start runs first on the follower's thread (to name it, say).
  explicit ClockFollower(base::ManualClock& clock, std::function<void()> on_start = {})
      : thread_([this, &clock, on_start = std::move(on_start)] {
          if (on_start) on_start();
          Follow(clock);
        }) {}
  ~ClockFollower() {
    stop_ = true;
    thread_.join();
  }
  ClockFollower(const ClockFollower&) = delete;
  ClockFollower& operator=(const ClockFollower&) = delete;

 private:
  void Follow(base::ManualClock& clock) {
    using Steady = std::chrono::steady_clock;
    auto last = Steady::now();
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - last).count();
      if (ms > 0) {
        clock.Advance(ms);
        last += std::chrono::milliseconds(ms);
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zuvi::bench
