#include "engine/history_cleanup_timer.h"

#include "engine/core.h"
#include "engine/history_audit.h"
#include "engine/history_cleanup.h"
#include "engine/lan_sweep.h"
#include "engine/lifecycle.h"

namespace zuvi::engine {

HistorySweepTimer::~HistorySweepTimer() {
  {
    std::lock_guard lock(live_->mu);
    live_->alive = false;
  }
  Disarm();
}

std::shared_ptr<base::Timer> HistorySweepTimer::ArmLocked() {
  if (timer_) timer_->Stop();
  return core_.clock->AfterFunc(kHistorySweepMs, [this, live = live_] {
    std::lock_guard lock(live->mu);
    if (live->alive) Fire();
  });
}

void HistorySweepTimer::Arm() {
  std::lock_guard lock(mu_);
  timer_ = ArmLocked();
}

void HistorySweepTimer::Disarm() {
  std::jthread worker;
  {
    std::lock_guard lock(mu_);
    if (timer_) timer_->Stop();
    timer_.reset();
    worker = std::move(worker_);
  }
  // Joined outside mu_: the work re-arms through mu_ before it ends.
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

void HistorySweepTimer::Fire() {
  {
    std::lock_guard lock(core_.mu());
    if (core_.life != Lifecycle::kRunning) return;  // not re-armed
    life_.AddOperation();
  }
  std::jthread previous;
  {
    std::lock_guard lock(mu_);
    previous = std::move(worker_);
  }
  if (previous.joinable()) previous.join();  // a finished tick's thread
  std::lock_guard lock(mu_);
  worker_ = std::jthread([this] { Work(); });
}

void HistorySweepTimer::Work() {
  const uint64_t generation = core_.nb.audit->Generation();
  const std::vector<std::string> expired = SweepHistory(core_);
  AuditExpired(core_, generation, expired);
  if (core_.cache) core_.cache->Reap();
  CleanupHistory(core_);
  SweepLAN(core_);
  {
    std::lock_guard lock(core_.mu());
    if (!expired.empty()) {
      std::vector<ObjectRef> objects;
      objects.reserve(expired.size());
      for (const std::string& id : expired) objects.push_back({"history", id});
      core_.events->PublishLocked({event_kinds::kHistory}, objects);
    }
    if (core_.life == Lifecycle::kRunning) {
      std::lock_guard timer_lock(mu_);
      timer_ = ArmLocked();
    }
  }
  if (!expired.empty()) core_.nb.plugins->NotifyObservers("clipboard.expired", expired);
  core_.nb.devices->RetryCandidates();
  life_.OperationDone();
}

}  // namespace zuvi::engine
