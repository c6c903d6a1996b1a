// How long the relay keeps a transfer being received, as it last said: the envelope's expiry
// until the relay states its own (a listing's expires_at_ms), and then the latest time it stated.
// A relay keeps a transfer whose bytes still move past its first expiry; the receiving side goes
// on as long as the relay says the transfer lives, and ends its assembly once that time has passed.
//
// Thread safety: every method may be called from any thread; the end runs on the clock's timer
// thread, without the life's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"

namespace zuvi::engine::relay {

class TransferLife {
 public:
  // Calls end once clock reads until_ms or later, unless Extend moved the time on meanwhile.
  TransferLife(base::Clock& clock, int64_t until_ms, base::CancelFunc end);
  ~TransferLife();
  TransferLife(const TransferLife&) = delete;
  TransferLife& operator=(const TransferLife&) = delete;

  // The relay said the transfer lives until until_ms: a later time than known moves the end on;
  // an earlier one changes nothing (a relay's listing may lag behind what it said before).
  void Extend(int64_t until_ms);
  // The end came.
  bool Passed() const;
  int64_t until_ms() const;
  // No end comes any more (the assembly is over).
  void Stop();

 private:
  struct State {
    base::Clock* clock = nullptr;
    base::CancelFunc end;
    mutable std::mutex mu;
    int64_t until_ms = 0;                // guarded by mu
    bool passed = false;                 // guarded by mu
    bool stopped = false;                // guarded by mu
    std::shared_ptr<base::Timer> timer;  // guarded by mu
  };
  // REQUIRES: s's mu held. Arms the timer for s's end.
  static void ArmLocked(const std::shared_ptr<State>& s);
  static void Fire(const std::shared_ptr<State>& s);

  std::shared_ptr<State> s_;
};

}  // namespace zuvi::engine::relay
