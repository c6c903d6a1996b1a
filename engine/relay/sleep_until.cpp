#include "engine/relay/sleep_until.h"

#include <condition_variable>
#include <mutex>

namespace zuvi::engine::relay {

bool SleepUntil(const base::Context& ctx, int64_t at_ms) {
  base::Clock& clock = ctx.clock();
  for (;;) {
    if (ctx.Done()) return false;
    const int64_t now = clock.Now();
    if (now >= at_ms) return true;
    auto [until, cancel] = base::WithDeadline(ctx, at_ms);
    // The deadline's timer counts from a reading of its own. When the clock still reads now, that
    // reading was now and the timer is due at at_ms; when it moved meanwhile, the timer may be due
    // later, and it is set again from the new reading.
    if (clock.Now() == now) {
      std::mutex mu;
      std::condition_variable cv;
      std::unique_lock lock(mu);
      (void)until.Wait(lock, cv, [] { return false; });
    }
    cancel();
  }
}

}  // namespace zuvi::engine::relay
