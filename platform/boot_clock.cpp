#include "platform/boot_clock.h"

#include "base/random.h"
#include "platform/host.h"
#include "platform/proc_stat.h"

namespace zuvi::platform {
namespace {

class KernelBootClock final : public BootClock {
 public:
  std::string BootId() const override { return id_; }
  int64_t SinceBootNanos() const override { return BootElapsedNanos(); }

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
