// How long the relay keeps a transfer, as it last said: the expiry first known (the envelope's,
// a create's answer), then the latest time the relay stated. A relay may keep a transfer whose
// bytes still move past its first expiry: the receiving side goes on as long as the relay's
// listings say the transfer lives, and the sending side asks the relay again a while before the
// time it knows (ask), going on when the answer is later. The end comes once the time has passed.
//
// Thread safety: every method may be called from any thread; the end runs on the clock's timer
// thread, or on the asking thread, without the life's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/context.h"

namespace zuvi::engine::relay {

// How long before the relay's time for a transfer comes its sender (with the create of its
// envelope alone, which the relay answers with the transfer it holds) and its receiver (with a
// listing) ask the relay about it again, and the most an ask may take.
inline constexpr int64_t kLifeAskBeforeMs = 60'000;
inline constexpr int64_t kLifeAskLimitMs = 30'000;

class TransferLife {
 public:
  // The time the relay says it keeps the transfer now (Unix ms), or 0 when it said nothing. Runs on
  // a thread of the life's own and must end in a bounded time.
  using Ask = std::function<int64_t()>;

  // Calls end once clock reads until_ms or later, unless Extend moved the time on meanwhile; with
  // ask, the relay is asked ask_before_ms before each time known, and a later time it gives moves
  // the end on.
  TransferLife(base::Clock& clock, int64_t until_ms, base::CancelFunc end, Ask ask = {},
               int64_t ask_before_ms = 0);
  ~TransferLife();
  TransferLife(const TransferLife&) = delete;
  TransferLife& operator=(const TransferLife&) = delete;

  // The relay said the transfer lives until until_ms: a later time than known moves the end on;
  // an earlier one changes nothing (a relay's listing may lag behind what it said before).
  void Extend(int64_t until_ms);
  // The end came.
  bool Passed() const;
  int64_t until_ms() const;
  // No end comes any more (the assembly or the send is over); waits for an ask under way.
  void Stop();

 private:
  struct State {
    base::Clock* clock = nullptr;
    base::CancelFunc end;
    Ask ask;
    int64_t ask_before_ms = 0;
    mutable std::mutex mu;
    int64_t until_ms = 0;                // guarded by mu
    bool passed = false;                 // guarded by mu
    int64_t asked_until = -1;            // guarded by mu: the time the last ask was about
    bool stopped = false;                // guarded by mu
    std::shared_ptr<base::Timer> timer;  // guarded by mu
    std::thread asking;                  // guarded by mu: the ask under way, or done
  };
  // REQUIRES: s's mu held. Arms the timer for the next ask, or for s's end once asked.
  static void ArmLocked(const std::shared_ptr<State>& s);
  static void Fire(const std::shared_ptr<State>& s);
  // The answer of an ask: a later time moves the end on, else the end comes.
  static void Answered(const std::shared_ptr<State>& s, int64_t until_ms);

  std::shared_ptr<State> s_;
};

}  // namespace zuvi::engine::relay
