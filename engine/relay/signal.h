// One-slot wake-ups of the relay threads: a signal that holds at most one pending notification,
// and a queue of one trigger word. Both are written without blocking, so a burst of requests
// collapses into the one already waiting.
//
// Thread safety: every method may be called from any thread. The internal mutex is a leaf.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"

namespace zuvi::engine::relay {

enum class Woke { kSignal, kTimeout, kDone };

class Signal {
 public:
  void Notify() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  // Consumes a pending notification.
  bool TryTake() {
    std::lock_guard lock(mu_);
    return std::exchange(set_, false);
  }
  // Waits for a notification (consumed), timeout_ms on ctx's clock (negative: none) or ctx's end.
  Woke Wait(const base::Context& ctx, int64_t timeout_ms) {
    auto [wait_ctx, cancel] =
        timeout_ms >= 0 ? base::WithTimeout(ctx, timeout_ms) : base::WithCancel(ctx);
    std::unique_lock lock(mu_);
    const bool got = static_cast<bool>(wait_ctx.Wait(lock, cv_, [this] { return set_; }));
    if (got) set_ = false;
    lock.unlock();
    cancel();
    if (got) return Woke::kSignal;
    return ctx.Done() ? Woke::kDone : Woke::kTimeout;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

class WakeQueue {
 public:
  // Offers word; a word already waiting is kept and word dropped.
  void Offer(std::string word) {
    {
      std::lock_guard lock(mu_);
      if (word_) return;
      word_ = std::move(word);
    }
    cv_.notify_all();
  }
  // The waiting word, or nullopt after timeout_ms (negative: none) or at ctx's end.
  std::optional<std::string> Wait(const base::Context& ctx, int64_t timeout_ms) {
    auto [wait_ctx, cancel] =
        timeout_ms >= 0 ? base::WithTimeout(ctx, timeout_ms) : base::WithCancel(ctx);
    std::unique_lock lock(mu_);
    std::optional<std::string> out;
    if (wait_ctx.Wait(lock, cv_, [this] { return word_.has_value(); }))
      out = std::exchange(word_, {});
    lock.unlock();
    cancel();
    return out;
  }
  std::optional<std::string> Peek() {
    std::lock_guard lock(mu_);
    return word_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> word_;
};

}  // namespace zuvi::engine::relay
