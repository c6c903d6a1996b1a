#include "engine/history/history_cleanup_timer.h"

#include "engine/history/file_cache.h"
#include "engine/history/history_audit.h"
#include "engine/history/history_cleanup.h"
#include "engine/history/history_gate.h"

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
  return clock_.AfterFunc(kHistorySweepMs, [this, live = live_] {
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
  if (!host_.BeginTick()) return;  // not re-armed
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
  const uint64_t generation = audit_.Generation();
  const std::vector<std::string> expired = cleanup_.Sweep();
  audit_.Expired(generation, expired);
  if (cache_ != nullptr) cache_->Reap();
  cleanup_.Cleanup();
  host_.SweepLanResume();
  host_.PublishSweep(expired, [this] {
    std::lock_guard timer_lock(mu_);
    timer_ = ArmLocked();
  });
  if (!expired.empty()) neighbours_.NotifyObservers("clipboard.expired", expired);
  host_.RetryPairing();
  host_.EndTick();
}

}  // namespace zuvi::engine
