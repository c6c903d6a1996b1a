#include "platform/boot_clock.h"

#include <sys/timex.h>

#include "base/random.h"
#include "platform/host.h"
#include "platform/proc_stat.h"

namespace zuvi::platform {
namespace {

// Whether adjtimex's answer (its return value and the status it read) says the kernel holds the
// wall clock synchronised.
bool SynchronisedByAdjtimex(int state, int status) {
  return state != -1 && state != TIME_ERROR && (status & STA_UNSYNC) == 0;
}

class KernelBootClock final : public BootClock {
 public:
  std::string BootId() const override { return id_; }
  int64_t SinceBootNanos() const override { return BootElapsedNanos(); }
  bool WallClockSynchronised() const override {
    // Mode 0 only reads, and needs no privilege.
    struct timex tx = {};
    const int state = adjtimex(&tx);
    return SynchronisedByAdjtimex(state, tx.status);
  }

 private:
  static std::string ReadId() {
    std::string id = platform::BootId();
    return id.empty() ? "process-" + base::RandomHex(16) : id;
  }

  const std::string id_ = ReadId();
};

}  // namespace

BootClock& SystemBootClock() {
  static KernelBootClock clock;
  return clock;
}

}  // namespace zuvi::platform
