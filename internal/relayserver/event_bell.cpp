#include "internal/relayserver/event_bell.h"

namespace zuvi::relay {

uint64_t EventBell::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

void EventBell::Ring() {
  {
    std::lock_guard lock(mu_);
    ++generation_;
  }
  cv_.notify_all();
}

bool EventBell::Wait(const base::Context& ctx, uint64_t seen) const {
  std::unique_lock lock(mu_);
  return ctx.Wait(lock, cv_, [&] { return generation_ != seen; }).has_value();
}

}  // namespace zuvi::relay
