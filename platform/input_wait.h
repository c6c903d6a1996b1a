// Threads of one process waiting for input on one descriptor, in two ranks: one thread at a time
// waits first (a caller that expects its own answer), any number wait behind it (standby readers).
// Each arrival of input wakes one thread only: the first waiter when it is asleep, else one of the
// others. So a reader that goes off to other work only has to leave another thread waiting here
// (no hand-over wakes anyone), and a caller reads its own answer instead of being handed it.
//
//   auto w = platform::InputWait::New(pipe.fd(), pipe.closed_fd());
//   // caller:   (*w)->WaitFirst();   then read without blocking until nothing is left
//   // standby:  (*w)->WaitOther();   likewise
//
// The descriptor is registered edge-triggered and exclusive in two epoll instances, the first
// waiter's before the others'. The kernel gives an exclusive wake-up to the first instance in
// that order with a thread asleep in it. Nothing depends on that for correctness: were a standby
// woken instead, it would read the input and hand the caller its answer (with Nudge), only later. A
// wake-up can come for input that another thread has already taken, so waiters read without
// blocking and wait again when nothing is there; and as it is edge-triggered, a woken reader reads
// until a read comes back short, or, once Ended, until a read finds nothing (the end of the input
// may have come with the last bytes, and no later wake-up would tell of it).
//
// Thread safety: WaitOther and Nudge from any thread; WaitFirst from one thread at a time.
#pragma once

#include <atomic>
#include <memory>

#include "base/error.h"

namespace zuvi::platform {

class InputWait {
 public:
  enum class Woken { kInput, kNudged, kClosed };

  // fd is the input; closed_fd becomes readable (for good) when the input is closed. Neither is
  // owned.
  static base::Result<std::unique_ptr<InputWait>> New(int fd, int closed_fd);
  ~InputWait();
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;

  // Sleeps until input may have arrived, Nudge was called, or the input was closed (the strongest
  // of these is returned).
  Woken WaitFirst();
  // Sleeps until input may have arrived or the input was closed; never kNudged.
  Woken WaitOther();
  // Wakes the first waiter, or makes its next WaitFirst return at once.
  void Nudge();
  // True from the first wake-up that found the writing side hung up or in error (it never comes
  // back); set before that wait returns.
  bool Ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  InputWait(int first_ep, int other_ep, int nudge_fd)
      : first_ep_(first_ep), other_ep_(other_ep), nudge_fd_(nudge_fd) {}
  Woken Wait(int ep);

  int first_ep_;
  int other_ep_;
  int nudge_fd_;
  std::atomic<bool> ended_{false};
};

}  // namespace zuvi::platform
