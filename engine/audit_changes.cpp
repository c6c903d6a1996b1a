#include "engine/audit_changes.h"

#include <atomic>
#include <limits>

#include "engine/events.h"

namespace zuvi::engine {
namespace {

// No event yet.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

struct Throttle {
  std::weak_ptr<EventHub> events;
  base::Clock* clock;
  std::atomic<int64_t> last_ms{kNever};

  // Whether this call wins the right to publish at now_ms.
  bool Claim(int64_t now_ms) {
    int64_t last = last_ms.load(std::memory_order_relaxed);
    for (;;) {
      // A clock set back publishes at once instead of staying silent until it catches up.
      const bool due = last == kNever || now_ms < last || now_ms - last >= kAuditNotifyIntervalMs;
      if (!due) return false;
      if (last_ms.compare_exchange_weak(last, now_ms, std::memory_order_relaxed)) return true;
    }
  }
};

}  // namespace

std::function<void()> NewAuditChangeNotifier(std::weak_ptr<EventHub> events, base::Clock& clock) {
  auto throttle = std::make_shared<Throttle>();
  throttle->events = std::move(events);
  throttle->clock = &clock;
  return [throttle] {
    std::shared_ptr<EventHub> hub = throttle->events.lock();
    if (hub && throttle->Claim(throttle->clock->Now())) hub->Publish({event_kinds::kAudit});
  };
}

}  // namespace zuvi::engine
