// The machine's boot and the time since it, suspension counted: true elapsed time that no setting
// of the wall clock moves, comparable across restarts of a process within one boot; and whether
// the kernel holds the wall clock synchronised to a time source. Behind an interface so that tests
// give their own boots, elapsed time and synchronisation.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace zuvi::platform {

class BootClock {
 public:
  virtual ~BootClock() = default;
  // Names this boot of the machine: two readings with the same ID come from one boot.
  virtual std::string BootId() const = 0;
  // Nanoseconds since the boot, counting time spent suspended.
  virtual int64_t SinceBootNanos() const = 0;
  // Whether a time service holds the wall clock synchronised now. Setting the clock by hand
  // clears it until a time service sets it again.
  virtual bool WallClockSynchronised() const = 0;
};

// The kernel's: the boot's ID (read once), CLOCK_BOOTTIME and the synchronisation status that
// adjtimex reads. When the ID cannot be read, it is an ID of this process alone, so that no later
// process takes its readings for its own boot's; when the status cannot be read, the clock is
// not synchronised.
BootClock& SystemBootClock();

// The boot clock beside an injected wall clock (tests): that clock's monotonic reading, under the
// system's boot ID. Time the clock advances is time passing; a clock set back is a setting. The
// injected clock is the true time, so it is always synchronised.
class MonotonicBootClock final : public BootClock {
 public:
  // clock must outlive the object.
  explicit MonotonicBootClock(const base::Clock& clock) : clock_(clock) {}
  std::string BootId() const override { return SystemBootClock().BootId(); }
  int64_t SinceBootNanos() const override { return clock_.MonotonicNanos(); }
  bool WallClockSynchronised() const override { return true; }

 private:
  const base::Clock& clock_;
};

}  // namespace zuvi::platform
