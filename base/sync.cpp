#include "base/sync.h"

#include <cassert>

namespace zuvi::base {

void Event::Set() {
  // Notified under the lock: a waiter that sees the flag may destroy the event at once, so nothing
  // may touch it once the lock is released.
  std::lock_guard<std::mutex> lock(mu_);
  if (set_.load(std::memory_order_relaxed)) return;
  set_.store(true, std::memory_order_release);
  cv_.notify_all();
}

Status Event::Wait(const Context& ctx) {
  // Looks under the lock only, so that it cannot return while Set still holds it.
  std::unique_lock<std::mutex> lock(mu_);
  return ctx.Wait(lock, cv_, [this] { return set_.load(std::memory_order_relaxed); });
}

void WaitGroup::Add(int64_t n) {
  // Notified under the lock: a waiter that sees zero may destroy the group at once, so nothing may
  // touch it after the lock is released.
  std::lock_guard<std::mutex> lock(mu_);
  count_ += n;
  assert(count_ >= 0 && "WaitGroup counter below zero");
  if (count_ < 0) count_ = 0;
  if (count_ == 0) cv_.notify_all();
}

Status WaitGroup::Wait(const Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  return ctx.Wait(lock, cv_, [this] { return count_ == 0; });
}

Status ContextMutex::Lock(const Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, cv_, [this] { return !locked_; }));
  locked_ = true;
  return {};
}

bool ContextMutex::TryLock() {
  std::lock_guard<std::mutex> lock(mu_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void ContextMutex::Unlock() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    locked_ = false;
  }
  // Any waiter woken re-checks the flag before looking at its context, so a wake-up taken by a
  // waiter whose context just ended still hands the mutex on.
  cv_.notify_one();
}

Result<ContextMutexLock> ContextMutexLock::Acquire(ContextMutex& mu, const Context& ctx) {
  ZUVI_RETURN_IF_ERROR(mu.Lock(ctx));
  return ContextMutexLock(&mu);
}

ContextMutexLock& ContextMutexLock::operator=(ContextMutexLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    mu_ = std::exchange(other.mu_, nullptr);
  }
  return *this;
}

void ContextMutexLock::Unlock() {
  if (mu_ != nullptr) std::exchange(mu_, nullptr)->Unlock();
}

}  // namespace zuvi::base
