// The history sweep timer: a one-shot 30 s timer on the engine's clock, armed when the engine
// enters "running" and re-armed by each tick while it still runs. A tick deletes expired items,
// lets the file cache reap, runs the history cleanup, sweeps stale LAN-direct resume state,
// publishes one "history" change, sends "clipboard.expired" and retries pending pairing requests.
//
// The timer's callback only checks the lifecycle and counts the tick as an operation in flight
// (so a stop waits for it); the work runs on a thread of the timer's own, because the clock's
// timer thread is shared by every timer.
//
// Thread safety: Arm and Disarm may be called from any thread without the engine lock; the tick
// takes the engine lock only to check the lifecycle, publish and re-arm.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"
#include "engine/neighbours.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class HistorySweepTimer final : public HistoryTimers {
 public:
  // core and life must outlive the timer.
  HistorySweepTimer(Core& core, LifecycleController& life) : core_(core), life_(life) {}
  // Stops the timer and waits for a tick in progress.
  ~HistorySweepTimer() override;
  HistorySweepTimer(const HistorySweepTimer&) = delete;
  HistorySweepTimer& operator=(const HistorySweepTimer&) = delete;

  // Stops the current timer, if any, and arms a new one.
  void Arm() override;
  // Stops the timer and waits for a tick's work to end.
  void Disarm() override;

 private:
  // Lets a callback that fires while the timer is being destroyed see that it is gone.
  struct Liveness {
    std::mutex mu;
    bool alive = true;  // guarded by mu
  };

  // Stops the current timer and returns a new one. REQUIRES: mu_ held.
  std::shared_ptr<base::Timer> ArmLocked();
  void Fire();
  void Work();

  Core& core_;
  LifecycleController& life_;
  const std::shared_ptr<Liveness> live_ = std::make_shared<Liveness>();
  // Taken after the engine lock; guards the two fields below.
  base::RankedMutex mu_{lock_rank::kCleanupTimer, "history cleanup timer"};
  std::shared_ptr<base::Timer> timer_;  // guarded by mu_
  std::jthread worker_;                 // guarded by mu_
};

}  // namespace zuvi::engine
