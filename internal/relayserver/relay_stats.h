// Counts the relay keeps for operators and tests: subscription deletes served, event streams
// their subscriber closed with status 1000, and pages of stored events the streams read.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/context.h"

namespace zuvi::relay {

struct Stats {
  int64_t subscription_deletes = 0;
  int64_t normal_stream_closes = 0;
  int64_t stream_pages = 0;
};

class StatsBoard {
 public:
  Stats Get() const;
  void Change(const std::function<void(Stats&)>& change);
  // Waits until pred holds for the counts, or ctx ends (false).
  bool Wait(const base::Context& ctx, const std::function<bool(const Stats&)>& pred) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Stats stats_;  // GUARDED_BY(mu_)
};

}  // namespace zuvi::relay
