// A 32-bit word that threads sleep on until another thread changes it and wakes them (the kernel's
// futex). Unlike a condition variable it needs no mutex taken again after each wake-up, so handing
// a sleeping thread its work costs one system call on each side.
//
//   std::atomic<uint32_t> word{0};
//   // waiter:  while (word.load() == 0) platform::WaitWord(word, 0);
//   // waker:   word.store(1); platform::WakeWord(word, 1);
//
// Parker builds on it for the common case of one thread sleeping until it is handed something.
//
// Thread safety: WaitWord, WakeWord and Parker::Unpark may be called from any thread at once;
// Parker::Park only from the one thread that owns the parker.
#pragma once

#include <atomic>
#include <cstdint>

namespace zuvi::platform {

// Sleeps while word holds expected; returns at once when it holds anything else. May also return
// without a wake-up, so callers re-check their condition in a loop.
void WaitWord(const std::atomic<uint32_t>& word, uint32_t expected);

// Wakes up to count threads sleeping on word; count below 1 wakes them all.
void WakeWord(const std::atomic<uint32_t>& word, int count);

// One thread's place to sleep: Park returns once another thread has called Unpark, at once when
// an Unpark came first (one Unpark is kept, however many came). Unpark makes no system call
// unless the owner is asleep.
class Parker {
 public:
  void Park() {
    uint32_t seen = kIdle;
    if (word_.compare_exchange_strong(seen, kAsleep, std::memory_order_acq_rel)) {
      while (word_.load(std::memory_order_acquire) == kAsleep) WaitWord(word_, kAsleep);
    }
    // Taking the wake-up back to idle also orders what the waker wrote before it.
    (void)word_.exchange(kIdle, std::memory_order_acq_rel);
  }
  void Unpark() {
    if (word_.exchange(kWoken, std::memory_order_acq_rel) == kAsleep) WakeWord(word_, 1);
  }

 private:
  static constexpr uint32_t kIdle = 0;
  static constexpr uint32_t kAsleep = 1;
  static constexpr uint32_t kWoken = 2;
  std::atomic<uint32_t> word_{kIdle};
};

}  // namespace zuvi::platform
