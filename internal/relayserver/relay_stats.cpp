#include "internal/relayserver/relay_stats.h"

namespace zuvi::relay {

Stats StatsBoard::Get() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void StatsBoard::Change(const std::function<void(Stats&)>& change) {
  {
    std::lock_guard lock(mu_);
    change(stats_);
  }
  cv_.notify_all();
}

bool StatsBoard::Wait(const base::Context& ctx,
                      const std::function<bool(const Stats&)>& pred) const {
  std::unique_lock lock(mu_);
  return ctx.Wait(lock, cv_, [&] { return pred(stats_); }).has_value();
}

}  // namespace zuvi::relay
