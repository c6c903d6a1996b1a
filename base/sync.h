// Blocking coordination that always also wakes on a context: a bounded channel, a one-shot event, a
// wait group, a once-only initialiser and a mutex whose Lock gives up when the context ends.
//
// Every wait is ctx.Wait underneath: when the awaited condition already holds the call succeeds
// without looking at the context; the context's error is returned only when it ends while the call
// would still have to wait.
//
// Thread safety: every method of every type here may be called from any thread at once, except
// construction and destruction (no call may be running when an object is destroyed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::base {

inline const ErrorKind kErrClosed{"channel closed"};

// A bounded FIFO channel. The capacity is at least 1: a capacity of 0 (an unbuffered rendezvous) is
// not supported and is raised to 1.
template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Puts value at the back, waiting while the channel is full. Fails with kErrClosed once the
  // channel is closed (even with room left), or with the context's error; value is lost then.
  Status Send(const Context& ctx, T value) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      ZUVI_RETURN_IF_ERROR(
          ctx.Wait(lock, not_full_, [this] { return closed_ || count_ < slots_.size(); }));
      if (closed_) return Err(kErrClosed);
      PushLocked(std::move(value));
    }
    not_empty_.notify_one();
    return {};
  }

  // Takes the front item, waiting while the channel is empty. After Close the remaining items are
  // still delivered; then it fails with kErrClosed. Fails with the context's error if that ends
  // first.
  Result<T> Receive(const Context& ctx) {
    std::optional<T> out;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, not_empty_, [this] { return closed_ || count_ > 0; }));
      if (count_ == 0) return Err(kErrClosed);
      out = PopLocked();
    }
    not_full_.notify_one();
    return std::move(*out);
  }

  // Moves value in when there is room and the channel is open; otherwise leaves it untouched and
  // returns false. Never blocks.
  bool TrySend(T& value) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || count_ == slots_.size()) return false;
      PushLocked(std::move(value));
    }
    not_empty_.notify_one();
    return true;
  }

  // The front item, or nullopt when the channel is empty (closed or not). Never blocks.
  std::optional<T> TryReceive() {
    std::optional<T> out;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (count_ == 0) return std::nullopt;
      out = PopLocked();
    }
    not_full_.notify_one();
    return out;
  }

  // Refuses further sends and wakes every waiting sender and receiver. Idempotent.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  // Items waiting to be received.
  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }
  size_t capacity() const { return slots_.size(); }
  bool closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

 private:
  // REQUIRES: mu_ held, count_ < capacity.
  void PushLocked(T&& value) {
    size_t tail = head_ + count_;
    if (tail >= slots_.size()) tail -= slots_.size();
    slots_[tail].emplace(std::move(value));
    ++count_;
  }

  // REQUIRES: mu_ held, count_ > 0.
  T PopLocked() {
    std::optional<T>& slot = slots_[head_];
    T out = std::move(*slot);
    slot.reset();
    if (++head_ == slots_.size()) head_ = 0;
    --count_;
    return out;
  }

  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::vector<std::optional<T>> slots_;  // a ring: count_ items from head_; guarded by mu_
  size_t head_ = 0;                      // guarded by mu_
  size_t count_ = 0;                     // guarded by mu_
  bool closed_ = false;                  // guarded by mu_
};

// A one-shot flag that waiters block on until it is set; it stays set.
class Event {
 public:
  void Set();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  // Succeeds once the event is set; fails with the context's error if that ends first.
  Status Wait(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> set_{false};  // written under mu_
};

// Waits for a number of tasks to finish: Add before starting them, Done as each ends.
class WaitGroup {
 public:
  // REQUIRES: the counter does not go below zero (a programming error; it stops at zero).
  void Add(int64_t n);
  void Done() { Add(-1); }
  // Succeeds once the counter is zero; fails with the context's error if that ends first.
  Status Wait(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;  // guarded by mu_
};

// Runs a function once however many threads call Do; later callers wait for the first call to
// finish. Calling Do again from inside fn deadlocks.
class Once {
 public:
  template <typename Fn>
  void Do(Fn&& fn) {
    if (done_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (done_.load(std::memory_order_relaxed)) return;
    std::forward<Fn>(fn)();
    done_.store(true, std::memory_order_release);
  }
  bool done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::mutex mu_;
  std::atomic<bool> done_{false};
};

// A mutex whose Lock gives up with the context's error when the context ends while waiting. Not
// recursive. Prefer ContextMutexLock to pairing Lock and Unlock by hand.
class ContextMutex {
 public:
  Status Lock(const Context& ctx);
  bool TryLock();
  // REQUIRES: locked (by any thread: ownership is not tracked).
  void Unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool locked_ = false;  // guarded by mu_
};

// Holds a ContextMutex until destroyed or Unlock is called. Movable, not copyable.
class [[nodiscard]] ContextMutexLock {
 public:
  // Locks mu, giving up with the context's error. mu must outlive the returned lock.
  static Result<ContextMutexLock> Acquire(ContextMutex& mu, const Context& ctx);

  ContextMutexLock(ContextMutexLock&& other) noexcept : mu_(std::exchange(other.mu_, nullptr)) {}
  ContextMutexLock& operator=(ContextMutexLock&& other) noexcept;
  ContextMutexLock(const ContextMutexLock&) = delete;
  ContextMutexLock& operator=(const ContextMutexLock&) = delete;
  ~ContextMutexLock() { Unlock(); }

  // Releases the mutex early; does nothing when already released.
  void Unlock();
  bool owns_lock() const { return mu_ != nullptr; }

 private:
  explicit ContextMutexLock(ContextMutex* mu) : mu_(mu) {}
  ContextMutex* mu_;
};

}  // namespace zuvi::base
