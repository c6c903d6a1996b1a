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
// takes the engine lock (through HistorySweepHost) only to check the lifecycle, publish and
// re-arm. The timer's own lock (rank 60 in engine/core/lock_order.h) is taken after the engine
// lock and before the content store's.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"

namespace zuvi::engine {

class FileCache;
class HistoryAudit;
class HistoryCleanup;
class HistoryNeighbours;

// History maintenance the lifecycle drives: the expiry sweep timer.
class HistoryTimers {
 public:
  virtual ~HistoryTimers() = default;
  virtual void Arm() = 0;
  virtual void Disarm() = 0;
};

// What a tick asks of the engine around it; the engine implements it in engine/history_host.h.
class HistorySweepHost {
 public:
  virtual ~HistorySweepHost() = default;
  // Under the engine lock: whether the engine runs and, when it does, the tick counted as an
  // operation in flight (EndTick ends it).
  virtual bool BeginTick() = 0;
  // Under the engine lock: one "history" change naming expired (none when it is empty), then,
  // while the engine still runs, rearm, called with the engine lock held.
  virtual void PublishSweep(std::span<const std::string> expired,
                            const std::function<void()>& rearm) = 0;
  // Sweeps stale LAN-direct resume state; no lock held.
  virtual void SweepLanResume() = 0;
  // Retries the pending pairing requests; no lock held.
  virtual void RetryPairing() = 0;
  // Ends the operation BeginTick counted.
  virtual void EndTick() = 0;
};

class HistorySweepTimer final : public HistoryTimers {
 public:
  // Every reference must outlive the timer.
  HistorySweepTimer(base::Clock& clock, HistoryCleanup& cleanup, HistoryAudit& audit,
                    HistoryNeighbours& neighbours, HistorySweepHost& host)
      : clock_(clock), cleanup_(cleanup), audit_(audit), neighbours_(neighbours), host_(host) {}
  // Stops the timer and waits for a tick in progress.
  ~HistorySweepTimer() override;
  HistorySweepTimer(const HistorySweepTimer&) = delete;
  HistorySweepTimer& operator=(const HistorySweepTimer&) = delete;

  // The received-file cache, once it is open (before the engine runs); it must outlive the
  // timer. Without one, a tick reaps nothing.
  void AttachCache(FileCache* cache) { cache_ = cache; }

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

  base::Clock& clock_;
  HistoryCleanup& cleanup_;
  HistoryAudit& audit_;
  HistoryNeighbours& neighbours_;
  HistorySweepHost& host_;
  FileCache* cache_ = nullptr;
  const std::shared_ptr<Liveness> live_ = std::make_shared<Liveness>();
  // Taken after the engine lock; guards the two fields below.
  base::RankedMutex mu_{lock_rank::kCleanupTimer, "history cleanup timer"};
  std::shared_ptr<base::Timer> timer_;  // guarded by mu_
  std::jthread worker_;                 // guarded by mu_
};

}  // namespace zuvi::engine
