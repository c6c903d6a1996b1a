// Time as this system sees it: Unix milliseconds and timers, behind an interface so that tests use
// a manual clock instead of sleeping.
//
// Thread safety: every method of Clock and Timer may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zuvi::base {

// A scheduled callback. Destroying the handle does not stop the timer; call Stop.
class Timer {
 public:
  virtual ~Timer() = default;
  // Prevents the callback from running. Returns true when it had not started yet. A callback that
  // is already running is not waited for.
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock time in milliseconds since the Unix epoch.
  virtual int64_t Now() const = 0;
  // A monotonic reading in nanoseconds, for measuring durations (unrelated to Now's epoch).
  virtual int64_t MonotonicNanos() const = 0;

  // Runs fn once, on a timer thread, when at least delay_ms have passed. fn must not block for
  // long: one thread serves every timer of the real clock.
  virtual std::shared_ptr<Timer> AfterFunc(int64_t delay_ms, std::function<void()> fn) = 0;
};

// The process-wide real clock; its timers run on one shared timer thread.
Clock& RealClock();

// A clock whose time moves only when a test says so. Timers due at or before the new time fire, in
// order of due time (then of creation), on the thread that calls Advance or Set, before it returns.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 1'700'000'000'000);
  ~ManualClock() override;

  int64_t Now() const override;
  int64_t MonotonicNanos() const override;
  std::shared_ptr<Timer> AfterFunc(int64_t delay_ms, std::function<void()> fn) override;

  void Advance(int64_t delta_ms);
  void Set(int64_t now_ms);
  // Number of timers not yet fired or stopped.
  size_t PendingTimers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zuvi::base
